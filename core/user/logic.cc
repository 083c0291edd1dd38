#include "core/user/logic_impl.h"

#include <algorithm>

#include "core/role/face/admin_check.h"
#include "core/user/logic_support.h"
#include "core/user/store.h"
#include "core/user/write/registration_counts.h"
#include "lib/cache/change_notices.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/filter_rewrite.h"
#include "lib/json/fields.h"

namespace user::logic {

std::string LocalDateTime(const util::timex::Time& t) {
  const auto f = t.Fields();
  return format::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

util::timex::Time LocalNow() {
  const auto now = util::timex::Time::Now(util::timex::SystemNow, util::timex::Zone::Local());
  return util::timex::Time(now.whole_seconds(), 0, util::timex::Zone::Local());
}

bool IsTrue(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

bool EndsSessions(const json::object& change) {
  return !json::TextAt(change, "password").empty() || IsTrue(change, "disabled") || json::TextAt(change, "status") == "close";
}

void DropSecrets(json::object& doc) {
  for (const char* key : {"password", "old_password", "new_password", "password2", "oldPwdList"}) doc.erase(key);
}

User::User(Settings settings, Deps deps)
    : settings_(std::move(settings)),
      deps_(std::move(deps)),
      registrations_(std::make_shared<RegistrationCounts>(settings_.registration.per_hour)) {}

bool User::IsAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  if (!user_id.empty() && user_id == settings_.root_user) return true;
  return role::logic::AdminRoleCheck(c, deps_.store->client(), project, user_id);
}

bool User::ActsForService(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return !user_id.empty() && entity::ActsForService(deps_.store->Get(c, project, user_id), settings_.root_user);
}

std::string User::AppSecret(std::string secret) const {
  try {
    if (deps_.credential_key) return deps_.credential_key->Encrypt(secret);
  } catch (const std::runtime_error&) {
    // No key configured: start-up has warned already.
  }
  logger::Warnf("未设置CredentialKey, 应用密钥未加密保存");
  return secret;
}

json::object User::Strip(json::object doc, bool show_app_secret) const {
  const bool app = json::TextAt(doc, "type") == "app";
  std::string secret = json::TextAt(doc, "password");
  doc.erase("oldPwdList");
  doc.erase("password");
  if (app && show_app_secret && !secret.empty()) {
    doc["password"] = deps_.credential_key ? deps_.credential_key->Decrypt(secret) : secret;
  }
  return doc;
}

std::vector<std::string> User::Visible(const ctx::Context& c, const std::string& project,
                                       const std::string& user_id) const {
  if (deps_.visibility) return deps_.visibility->VisibleUsers(c, project, user_id);
  return {user_id};
}

json::object User::GetV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& id) const {
  const bool admin = IsAdmin(c, project, caller.user_id);
  if (!admin) {
    const auto visible = Visible(c, project, caller.user_id);
    if (std::find(visible.begin(), visible.end(), id) == visible.end()) return json::object{};
  }
  return Strip(deps_.store->GetV2(c, project, id), admin);
}

store::UserDocs User::QueryV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                              db::QueryOption option) const {
  // Rows written without "disabled" read as enabled from now on.
  if (deps_.store->EnableUnsetDisabled(c, project)) deps_.changes(project, cache::kUserKind, "");
  const bool admin = IsAdmin(c, project, caller.user_id);
  const json::value* type = option.filter.if_contains("type");
  const bool apps = type && type->is_string() && type->get_string() == "app";
  if (!admin && !apps) {
    std::vector<std::string> ids = Visible(c, project, caller.user_id);
    // One condition on "id", so that the store pages and counts the final set.
    util::query::RelateFieldQueryToIDQuery(option.filter, "and", "$in", ids);
  }
  QueryRewrite q = RewriteQuery(c, project, std::move(option), ReadUserExpand(c, project));
  store::UserDocs out = deps_.store->QueryV2(c, project, std::move(q.option), q.dept_tables);
  for (auto& doc : out.docs) {
    if (json::value* custom = doc.if_contains("custom"); custom && custom->is_object()) {
      const json::object values = custom->get_object();
      for (const auto& key : q.custom_projected) {
        if (const json::value* v = values.if_contains(key)) doc[key] = *v;
      }
      doc.erase("custom");
    }
    doc = Strip(std::move(doc), admin);
  }
  return out;
}

}  // namespace user::logic
