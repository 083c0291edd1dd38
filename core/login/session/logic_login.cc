// The login of a verified user and of an application user: the token, the limits of
// simultaneous logins, the permission context, console rights, inactivity deadlines and
// the stored login result. Both limits are decided in memory and written only once the
// login can no longer be refused, so a refused login holds no place.
#include <algorithm>

#include "core/login/errors.h"
#include "core/login/logic_impl.h"
#include "core/permission/face/login_contexts.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/naming/store_names.h"
#include "lib/redis/client.h"
#include "lib/util/time_text.h"

namespace login::logic {

namespace {

// `expires` of an application login: 365 days in nanoseconds, whatever the lifetime.
constexpr int64_t kAppExpires = 31536000000000000;

using auth::store::LimitFamily;
using auth::store::LimitMap;

// A limit map that already holds the new login but is not stored yet. The id is a user id for the
// two console families and a role id for kRole; the entries map a client or a user to its expiry
// in Unix seconds.
struct PendingLimit {
  LimitFamily family;
  std::string id;
  LimitMap entries;
};

// The comparison is strict, so an entry that expires exactly at now still takes a place.
void DropExpired(LimitMap& m, int64_t now) {
  std::erase_if(m, [now](const auto& entry) { return entry.second < now; });
}

// The per-user limit of the console: the user's map with this client's entry, when the
// limit applies and holds; 120020013 when the client would exceed it.
std::optional<PendingLimit> UserLimit(const Auth::Impl& impl, const ProjectSettings& s, const std::string& project,
                                      const Client& client, const std::string& user_id, const std::string& user_name,
                                      int64_t now) {
  const bool admin = IsAdminConsole(client.access_path);
  const ProjectSettings::Limit& limit = admin ? s.login_limit_admin : s.login_limit;
  // The root user, service requests and clients without a fingerprint take no place and can't be
  // refused here. Without a fingerprint there would be no key to tell one client from another.
  if (user_id == impl.settings.root_user || client.request_type == "service" || client.fingerprint.empty() ||
      !limit.Applies()) {
    return std::nullopt;
  }
  PendingLimit pending{admin ? LimitFamily::kAdmin : LimitFamily::kFront, user_id, {}};
  pending.entries = impl.limits->Get(pending.family, project, user_id);
  DropExpired(pending.entries, now);
  // The key is the client, not the login, so the same browser logging in again renews its entry
  // instead of taking a second place. With a count of 2 and two live entries, a third client makes
  // the size 3 and is refused, while one of the two known clients leaves it at 2 and passes.
  pending.entries[client.fingerprint + "|" + client.user_agent] = now + impl.ExpiredSeconds();
  const auto current = int64_t(pending.entries.size());
  if (current > limit.count) {
    throw errors::New400Response(codes::kTooManySessions,
                                 admin ? "用户(%s)超过同时的最大登录人数(中台),当前为(%d),最大限制为(%d)"
                                       : "用户(%s)超过同时的最大登录人数,当前为(%d),最大限制为(%d)",
                                 user_name, current, limit.count);
  }
  return pending;
}

// The role limits: the maps that take the user, first those of the specific settings,
// else those of the user's roles under the global count; a plain error when none has room.
std::vector<PendingLimit> RoleLimits(const Auth::Impl& impl, const ProjectSettings& s, const std::string& project,
                                     const Client& client, const entity::Row& user, int64_t now) {
  std::vector<PendingLimit> kept;
  const std::string user_id = user.Text("id");
  if (user_id == impl.settings.root_user || client.request_type == "service" || !s.role_limit_enable) return kept;
  const int64_t entry = now + impl.ExpiredSeconds();
  // Tries one role: a full role is passed over without an error, so another may still take the
  // user. With a count of 5 and five other live users the size becomes 6 and nothing is kept; if
  // the user is already among the five it stays 5 and the map is kept.
  auto take = [&](const std::string& role_id, int64_t count) {
    LimitMap m = impl.limits->Get(LimitFamily::kRole, project, role_id);
    DropExpired(m, now);
    m[user_id] = entry;
    if (int64_t(m.size()) > count) return;
    kept.push_back({LimitFamily::kRole, role_id, std::move(m)});
  };
  for (const auto& role : s.role_limits) {
    if (role.count != 0 && !role.role_id.empty()) take(role.role_id, role.count);
  }
  // The global count is a fallback, reached when no specific limit took the user, whether all were
  // full or none was set. A global count of 0 refuses at once, and so does a user without roles,
  // since nothing can then be kept.
  if (kept.empty()) {
    const std::runtime_error full("抱歉，当前角色在线人数已达到最大限制，请稍后再试。");
    if (s.role_limit_global == 0) throw full;
    for (const std::string& role_id : RoleIdsOf(user)) take(role_id, s.role_limit_global);
    if (kept.empty()) throw full;
  }
  return kept;
}

// Call it only after the last check that can refuse the login; the maps already contain the new
// entry and have lost their expired ones.
void WriteLimits(const Auth::Impl& impl, const std::string& project, const std::vector<PendingLimit>& pending) {
  for (const auto& p : pending) impl.limits->TriggerUpdate(p.family, project, p.id, p.entries);
}

// The token's fields are laid over the result, replacing equal keys, and "token" is set last so
// that it holds the authorization text.
void AddToken(json::object& result, const LoginTokenInfo& token) {
  for (auto& [k, v] : token.ToJSON()) result[k] = v;
  result["token"] = token.Authorization();
}

// One hash per project with the user id as field, so a later login of the same user replaces the
// earlier result.
void StoreLoginResult(const Auth::Impl& impl, const std::string& project, const std::string& user_id,
                      const json::object& result) {
  impl.deps.redis->HSet(naming::LoginHash(project), redisdb::FieldValues{{user_id, json::Marshal(result)}});
}

}  // namespace

// Runs in three stages: the limits are decided, the permission context is built and may still
// refuse the console, and only then are limits, deadlines, result and log written. A new check
// that can refuse belongs before WriteLimits.
json::object Auth::Login(const ctx::Context& c, const std::string& project, const Client& client,
                         const entity::Row& user) const {
  const Impl& impl = *impl_;
  const ProjectSettings s = impl.ReadSettings(c, project);
  const std::string user_id = user.Text("id"), user_name = user.Text("name");
  const LoginTokenInfo token = impl.GenerateToken(s, project, user_id);
  const bool admin = IsAdminConsole(client.access_path);
  const int64_t now = impl.NowUnix();

  std::vector<PendingLimit> pending;
  if (auto limit = UserLimit(impl, s, project, client, user_id, user_name, now)) pending.push_back(std::move(*limit));
  const json::object doc = impl.UserDoc(user);
  for (auto& role : RoleLimits(impl, s, project, client, user, now)) pending.push_back(std::move(role));

  json::object result = impl.Contexts().GetUserInfoInit(c, project, user);
  const json::value* permissions = result.if_contains("permissions");
  // Each right blocks only its own console: a user holding "admin.disable" can still log in to the
  // front, and the reverse.
  if (admin && HoldsText(permissions, "admin.disable")) throw errors::New400Response(codes::kConsoleDenied, "无权限访问中台");
  if (!admin && HoldsText(permissions, "front.disable")) throw errors::New400Response(codes::kFrontDenied, "无权限访问前台");
  WriteLimits(impl, project, pending);

  if (client.request_type != "service") {
    const struct {
      int64_t seconds;
      const char* column;
      const char* cache_failure;
    } deadlines[] = {{s.no_op_expire, "noOpTimeouttime", "更新内存信息失败:%s"},
                     {s.no_op_expire_admin, "noOpTimeouttimeAdmin", "(中台)更新内存信息失败:%s"}};
    // Both deadlines are set at each login, whichever console it came through. A setting of 0
    // seconds leaves its column untouched. A failing update ends the login after the limits were
    // written.
    for (const auto& d : deadlines) {
      if (d.seconds == 0) continue;
      entity::Row set;
      set.Set(d.column, impl.Now().Add(std::chrono::seconds(d.seconds)));
      impl.UpdateUser(c, project, user_id, set, d.cache_failure);
    }
  }

  if (const json::value* expiry = doc.if_contains("pwdExpireConfig"); expiry && expiry->is_object()) {
    const json::value* on = expiry->get_object().if_contains("hasPwdExpire");
    if (on && on->is_bool() && on->get_bool()) {
      // With password expiry switched on the key is present in any case; a missing or zero time
      // becomes an empty text.
      const auto* until = std::get_if<entity::Time>(&user.Get("pwdTimeouttime"));
      result["pwdTimeouttime"] = until && !until->IsZero() ? util::timex::FormatRFC3339(*until) : std::string();
    }
  }
  // Added after the context and before storing, so the token's fields win over equal context keys
  // and the stored result carries them too.
  AddToken(result, token);
  const json::value* first = doc.if_contains("isFirstLogin");
  result["isFirstLogin"] = first && first->is_bool() && first->get_bool();
  StoreLoginResult(impl, project, user_id, result);

  std::map<std::string, std::set<std::string>> departments;
  if (const json::value* lists = result.if_contains("departmentIDList"); lists && lists->is_object()) {
    // Collects the department ids for the login flows, per table and without duplicates. An id
    // that isn't a string is taken as its JSON text, so the number 12 becomes "12"; a table whose
    // value is no list is skipped.
    for (const auto& [table, ids] : lists->get_object()) {
      if (!ids.is_array()) continue;
      auto& set = departments[std::string(table)];
      for (const json::value& id : ids.get_array()) {
        set.insert(id.is_string() ? std::string(id.get_string()) : json::Marshal(id));
      }
    }
  }
  WriteLoginLog(c, project, client.remote_addr, "登录成功", user_id, user_name, "", departments);
  return result;
}

// The shorter login of an application user: no role limits, console rights, inactivity deadlines
// or log entry. The full session is stored, while the caller gets just the token data.
json::object Auth::LoginApp(const ctx::Context& c, const std::string& project, const Client& client,
                            const entity::Row& user) const {
  const Impl& impl = *impl_;
  const ProjectSettings s = impl.ReadSettings(c, project);
  const std::string user_id = user.Text("id");
  const LoginTokenInfo token = impl.GenerateToken(s, project, user_id);
  std::vector<PendingLimit> pending;
  if (auto limit = UserLimit(impl, s, project, client, user_id, user.Text("name"), impl.NowUnix())) {
    pending.push_back(std::move(*limit));
  }
  json::object session = impl.Contexts().GetUserInfoInit(c, project, user);
  WriteLimits(impl, project, pending);
  AddToken(session, token);
  session["isApp"] = true;
  StoreLoginResult(impl, project, user_id, session);

  json::object answer{{"token", token.Authorization()}, {"expires", kAppExpires}};
  // These fields are copied last, so a token field named like one of the two above would replace
  // it.
  for (auto& [k, v] : token.ToJSON()) answer[k] = v;
  return answer;
}

// Wraps the captcha, the verification and the login itself so that a failure in any of them leaves
// a log entry. The handlers passed to Noted return nothing; they only record.
json::object Auth::LogIn(const ctx::Context& c, const std::string& project, const Client& client,
                         const std::string& captcha_key, const json::object& body) const {
  const ctx::Context values = ReadsSettingsOnce(c);
  const std::string typed_name = json::TextAt(body, "username");
  const auto failed = [&](const std::string& user_id, const std::string& user_name, const std::string& detail) {
    WriteLoginLog(values, project, client.remote_addr, "登录失败", user_id, user_name, detail, {});
  };
  // Verify gets this copy, which carries the captcha's outcome. Service requests skip the captcha
  // and keep the value they came with.
  Client checked = client;
  if (client.request_type != "service") {
    checked.captcha_answered =
        errors::Noted([&] { return VerifyCaptcha(project, captcha_key, client, body); },
                      [&](const std::exception&) { failed("", typed_name, "验证码错误"); });
  }
  entity::Row refused;
  const entity::Row user = errors::Noted([&] { return Verify(values, project, checked, body, &refused); },
                                         [&](const std::exception& e) {
                                           std::string detail = e.what();
                                           if (detail == "无用户数据" || detail == "No User Data") {
                                             detail = "用户不存在，请重新输入";
                                           }
                                           // With an id the entry belongs to that account under
                                           // its stored name; without one only the typed name is
                                           // known, and WriteLoginLog files the entry under the
                                           // root user.
                                           const std::string id = refused.Text("id");
                                           failed(id, id.empty() ? typed_name : refused.Text("name"), detail);
                                         });
  return errors::Noted([&] { return Login(values, project, client, user); },
                       [&](const std::exception& e) { failed("", "", e.what()); });
}

}  // namespace login::logic
