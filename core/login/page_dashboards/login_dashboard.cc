/*
 * Turns the page choices in a project's settings document into the dashboards themselves. The Auth
 * method calls the free function when a dashboard store is present; that function takes the first
 * settings row, resolves its logout and login pages by id, and lets FrontEndPages do the same for
 * the mobile and custom blocks. An error from a dashboard read is not caught on the way.
 */
#include "core/login/page_dashboards/login_dashboard.h"

#include "core/dashboard/reads.h"
#include "core/login/logic_impl.h"
#include "core/setting/reads.h"
#include "lib/entity/kinds.h"

namespace login::logic {

namespace {

// These keys are both looked up in the settings and written to the answer, so a changed spelling
// would miss stored values and rename what callers receive.
constexpr std::string_view kHangTime = "rectption_login_next_page_hangtime";
constexpr std::string_view kLogoutPage = "rectption_logout_page";
constexpr std::string_view kLoginPage = "rectption_login_page";

// The "id" of a page setting when it is a non-empty text.
std::string PageId(const json::object& doc, std::string_view key) {
  const json::value* page = doc.if_contains(key);
  if (!page || !page->is_object()) return {};
  const json::value* id = page->get_object().if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

// A missing key gives JSON null, so the hang time appears in the answer even when it is unset.
json::value Copied(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v ? *v : json::value();
}

// The pages of the mobile or custom front end, in their row form.
json::object FrontEndPages(const ctx::Context& c, const std::string& project, const dashboard::store::Reads& dashboards,
                           const json::value& front_end) {
  json::object out;
  const json::object empty;
  // A block that is not an object is read as an empty one: it names no page and answers just a
  // null hang time.
  const json::object& doc = front_end.is_object() ? front_end.get_object() : empty;
  const auto& kind = entity::DashboardSchema();
  for (std::string_view key : {kLogoutPage, kLoginPage}) {
    if (const std::string id = PageId(doc, key); !id.empty()) out[key] = kind.RowJson(dashboards.Get(c, project, id));
  }
  out[kHangTime] = Copied(doc, kHangTime);
  return out;
}

}  // namespace

json::object LoginDashboard(const ctx::Context& c, const std::string& project, const setting::store::SettingRows& settings,
                            const dashboard::store::Reads& dashboards) {
  const std::vector<json::object> rows = settings.Query(c, project);
  if (rows.empty()) return {};
  const json::object& s = rows.front();
  const auto& kind = entity::DashboardSchema();
  json::object out;
  out[kHangTime] = Copied(s, kHangTime);
  for (std::string_view key : {kLogoutPage, kLoginPage}) {
    if (const std::string id = PageId(s, key); !id.empty()) out[key] = kind.FromEntity(dashboards.Get(c, project, id));
  }
  // A block present as null still gets an entry in the answer; an absent one gets none.
  for (std::string_view key : {"mobilePage", "customPage"}) {
    if (const json::value* front_end = s.if_contains(key)) out[key] = FrontEndPages(c, project, dashboards, *front_end);
  }
  return out;
}

json::object Auth::LoginDashboard(const ctx::Context& c, const std::string& project) const {
  if (!impl_->deps.dashboards) return {};
  return logic::LoginDashboard(c, project, *impl_->deps.settings, *impl_->deps.dashboards);
}

}  // namespace login::logic
