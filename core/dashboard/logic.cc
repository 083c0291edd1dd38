// What the dashboard reads and writes share: who is unrestricted, the caller's view list
// and per-dashboard grants, and the favourite flags of a page.
#include <algorithm>
#include <map>

#include "core/dashboard/logic_impl.h"
#include "core/dashboard/store.h"
#include "core/role/logic.h"
#include "lib/errors/response_error.h"

namespace dashboard::logic {

namespace {

// The grant list of the context when per-dashboard grants are on and it is a list; its
// texts only.
std::vector<std::string> GrantList(const json::object& context, std::string_view key) {
  // A switch that is missing, not a boolean or false gives an empty list, which ViewList and
  // RequireGrant take as no restriction, not as nothing granted.
  const json::value* on = context.if_contains("hasDetailDashboardVerify");
  if (on == nullptr || !on->is_bool() || !on->get_bool()) return {};
  const json::value* list = context.if_contains(key);
  if (list == nullptr || !list->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& e : list->get_array()) {
    // Other element types are skipped without an error: ["a", 7, "b"] gives a and b.
    if (e.is_string()) out.emplace_back(e.get_string());
  }
  return out;
}

}  // namespace

Dashboards::Dashboards(Deps deps) : deps_(std::move(deps)) {}

bool Dashboards::Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return role::logic::RootOrAdministrator(*deps_.roles, c, project, user_id, deps_.root_user);
}

std::vector<std::string> Dashboards::ViewList(const ctx::Context& c, const std::string& project,
                                              const std::string& user_id, Reader reader) const {
  // The system reader is tested first, so it costs neither a role check nor a permission context.
  if (reader == Reader::kSystem || Unrestricted(c, project, user_id)) return {};
  return GrantList(deps_.permission_context(c, project, user_id), "dashboardFilterViewPermission");
}

void Dashboards::RequireGrant(const ctx::Context& c, const std::string& project, const Caller& caller,
                              const std::string& id, const char* list_key,
                              const std::function<void()>& refusal) const {
  if (caller.request_type == "service" || Unrestricted(c, project, caller.user_id)) return;
  const std::vector<std::string> granted =
      GrantList(deps_.permission_context(c, project, caller.user_id), list_key);
  // With a and b granted, c is refused, while an empty list lets every id pass. The callback has
  // to throw to stop the caller's operation, since after a plain return this method ends just as
  // it does for a granted id.
  if (!granted.empty() && std::find(granted.begin(), granted.end(), id) == granted.end()) refusal();
}

void Dashboards::MarkFocus(const ctx::Context& c, const std::string& project, const std::string& user_id,
                           std::vector<entity::Row>& rows) const {
  // Without a user or rows the store is not asked, and the rows get no focus value at all.
  if (user_id.empty() || rows.empty()) return;
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.Text("id"));
  // One read covers the whole page instead of one for each row.
  const auto flags = deps_.store->FocusFlags(c, project, ids, user_id);
  for (auto& r : rows) {
    auto it = flags.find(r.Text("id"));
    // A row without a stored flag is set to false explicitly: for rows a and b with a flag only
    // for a, b still gets focus false.
    r.Set("focus", it != flags.end() && it->second);
  }
}

void Dashboards::GrantInContext(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                const std::string& id) const {
  // A context cached earlier may lack the new id, and a non-empty grant list without it would shut
  // the user out of that dashboard. Without a context store there is nothing to extend.
  if (deps_.contexts && user_id != deps_.root_user) deps_.contexts->AddGrant(c, project, user_id, id);
}

}  // namespace dashboard::logic
