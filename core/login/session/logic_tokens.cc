// Tokens without the interactive login: refresh, application users, the tenant exchange
// and the service token; and logout, which ends the presented token.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/frame/errors.h"
#include "core/login/errors.h"
#include "core/login/logic_impl.h"
#include "core/permission/errors.h"
#include "core/user/reads.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/redis/client.h"
#include "lib/redis/reply.h"
#include "lib/util/time_text.h"

namespace login::logic {

namespace {

// Equality in a time that does not tell where the texts differ.
bool SameSecret(std::string_view a, std::string_view b) {
  // Hashing first gives both sides the same length, so the comparison runs over whole digests
  // however long the secrets are. A failed digest counts as unequal.
  unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
  unsigned int na = 0, nb = 0;
  if (EVP_Digest(a.data(), a.size(), da, &na, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(b.data(), b.size(), db, &nb, EVP_sha256(), nullptr) != 1) {
    return false;
  }
  return na == nb && CRYPTO_memcmp(da, db, na) == 0;
}

// The clear secret of an application user: encrypted under the credential key, or clear
// text stored before encryption; none when it does not decrypt.
std::optional<std::string> AppSecretOf(const entity::CredentialKey* key, const std::string& stored) {
  // Without a configured key a default CredentialKey does the reading. A text that can't be
  // decrypted yields no secret, which VerifyApp treats as a mismatch instead of passing the error
  // on.
  try {
    return key ? key->Decrypt(stored) : entity::CredentialKey().Decrypt(stored);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The seconds a share user's share has left (0 for any other user): a refresh issues no
// token past the share's end, and none at all after it (423 / 120210029).
int64_t ShareSecondsLeft(const Auth::Impl& impl, const ctx::Context& c, const std::string& project,
                         const std::string& user_id) {
  const entity::Row user = impl.deps.users->Get(c, project, user_id);
  // 0 means "no cap", both for other users and for a share without an end time.
  if (user.Text("type") != "share") return 0;
  const json::object doc = entity::UserSchema().FromEntity(user);
  const json::value* end = doc.if_contains("timeoutTimeUse");
  if (!end || !end->is_string() || end->get_string().empty()) return 0;
  const std::string text(end->get_string());
  std::unique_ptr<util::timex::Time> ends;
  ends = errors::WithCode(frame::codes::kBadTimeText, [&] {
    // The end time is read in the local zone, with a format derived from the text itself.
    return util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
  });
  if (!ends) throw errors::New400Response(frame::codes::kBadTimeText, "%s", text);
  // An end at 1000 with now at 940 leaves 60 seconds. At exactly 1000 the result is 0 and must be
  // refused here, because a returned 0 would read as "no cap".
  const int64_t left = ends->Unix() - impl.NowUnix();
  if (left <= 0) throw errors::NewResponse(423, permission::codes::kAccountExpired, json::object(), "");
  return left;
}

}  // namespace

// Issues a new token for the owner of the presented one, renews the client's place in the console
// limit and then destroys the old token. Since destruction comes last, an earlier failure leaves
// the old token as it was.
LoginTokenInfo Auth::RefreshToken(const ctx::Context& c, const std::string& project, const std::string& token,
                                  const Client& client) const {
  const Impl& impl = *impl_;
  const auth::TokenOwner owner = impl.deps.tokens->ParseUserID(token);
  // Only a project token of this project becomes a new one: a tenant token or one of
  // another project would otherwise be turned into a token it never was.
  if (owner.custom.token_type != auth::kProjectToken || owner.project_id != project) throw auth::ErrInvalidToken;
  const ProjectSettings s = impl.ReadSettings(c, project);
  LoginTokenInfo info = impl.GenerateToken(s, project, owner.user_id, ShareSecondsLeft(impl, c, project, owner.user_id));
  if (owner.user_id != impl.settings.root_user && !client.fingerprint.empty()) {
    const bool admin = IsAdminConsole(client.access_path);
    const ProjectSettings::Limit& limit = admin ? s.login_limit_admin : s.login_limit;
    if (limit.Applies()) {
      const auto family = admin ? auth::store::LimitFamily::kAdmin : auth::store::LimitFamily::kFront;
      auto entries = impl.limits->Get(family, project, owner.user_id);
      // A refresh extends the client's entry but doesn't compare the size with the limit, so a
      // running session isn't refused for being over the count.
      entries[client.fingerprint + "|" + client.user_agent] = impl.NowUnix() + impl.ExpiredSeconds();
      impl.limits->TriggerUpdate(family, project, owner.user_id, entries);
    }
  }
  // Tokens of one owner issued in the same second are the same text.
  if (info.access_token != token) impl.deps.tokens->DestroyToken(token);
  return info;
}

// Checks an application's key and secret and returns its user row. The secret is checked before
// the disabled states, so these are reported only once it has matched.
entity::Row Auth::VerifyApp(const ctx::Context& c, const std::string& project, const std::string& key,
                            const std::string& secret, const std::string& address) const {
  const Impl& impl = *impl_;
  entity::Row user = impl.deps.users->GetByName(c, project, key);
  const auto stored = AppSecretOf(impl.deps.credential_key.get(), user.Text("password"));
  // The arguments are required by CheckCounted but ignored, so the answer is the same whatever the
  // count.
  const auto wrong = [](int64_t, bool, int64_t) {
    return errors::NewResponseWithField(400, "password", codes::kBadAppPassword, json::object(), "无效的第三方应用密码");
  };
  // A user of another type gets the same answer as a wrong secret, and since this comes before
  // CheckCounted the attempt isn't counted.
  if (user.Text("type") != "app") throw wrong(0, false, 0);
  // Wrong secrets count against the application as wrong passwords against a user.
  impl.CheckCounted(c, project, {address}, impl.ReadSettings(c, project), false, user,
                    stored && !stored->empty() && SameSecret(*stored, secret), wrong);
  if (IsTrue(user.Get("disabled"))) {
    throw errors::New400Response(codes::kUserDisabled, "第三方应用用户%s已被禁用,无法登录", key);
  }
  // One disabled role is enough to refuse the application; a row without loaded roles passes.
  if (const auto roles = user.related.find("roles"); roles != user.related.end()) {
    for (const entity::Row& role : roles->second) {
      if (IsTrue(role.Get("disabled"))) {
        throw errors::New400Response(codes::kRoleDisabled, "第三方应用用户(%s)的角色(%s)被禁用,无法登录", key,
                                     role.Text("name"));
      }
    }
  }
  return user;
}

// Verifies the application and logs it in as a service client, which keeps it out of the per-user
// limit in LoginApp. An empty address is replaced by "grpc", so that failures are still counted
// under a fixed name.
json::object Auth::GetToken(const ctx::Context& c, const std::string& project, const std::string& app_key,
                            const std::string& app_secret, const std::string& address) const {
  if (project.empty()) throw std::runtime_error("无项目信息");
  const entity::Row user = VerifyApp(c, project, app_key, app_secret, address.empty() ? "grpc" : address);
  Client service;
  service.request_type = "service";
  return LoginApp(c, project, service, user);
}

// Exchanges a tenant token for a login to one project. The token type is checked first, then that
// the project allows passwordless login, and only then is the root user read and logged in.
json::object Auth::GetProjectTokenFromVsk(const ctx::Context& c, const std::string& project,
                                          const std::string& remote_addr, const std::string& portal_token) const {
  const Impl& impl = *impl_;
  const auth::TokenOwner owner = impl.deps.tokens->ParseUserID(portal_token);
  if (owner.custom.token_type != auth::kTenantToken) throw auth::ErrInvalidToken;
  std::vector<json::object> projects;
  try {
    projects = impl.deps.projects->List(c);
  } catch (const std::exception& e) {
    logger::Errorf("查询项目错误,%s", e.what());
    throw;
  }
  // The project must be in the list with "hasSSO" as a boolean true; a missing flag or one of
  // another kind counts as not allowed.
  const bool allowed = std::any_of(projects.begin(), projects.end(), [&](const json::object& p) {
    const json::value* sso = p.if_contains("hasSSO");
    return json::TextAt(p, "id") == project && sso && sso->is_bool() && sso->get_bool();
  });
  if (!allowed) throw errors::NewResponse(401, codes::kNoPasswordlessLogin, json::object(), "当前项目不可免密登录");
  // The exchange logs in the root user, whatever user the tenant token names.
  const entity::Row root = impl.deps.users->Get(c, project, impl.settings.root_user);
  if (root.Text("id").empty()) throw errors::New400Response(codes::kNoSuchUser, "用户不存在，请重新输入");
  Client service;
  service.remote_addr = remote_addr;
  // As a service login it skips the user and role limits and leaves the inactivity deadlines
  // alone, but Login still stores the result and writes the log.
  service.request_type = "service";
  return Login(c, project, service, root);
}

// Reads a token already stored under the project in the "authToken" hash; none is issued here. An
// absent field is a NilError, while a failed read and an unusable document each carry their own
// code.
LoginTokenInfo Auth::ProjectToken(const std::string& project) const {
  std::optional<std::string> text;
  text = errors::WithCode(codes::kAuthTokenUnread, [&] { return impl_->deps.redis->HGet("authToken", project); });
  if (!text) throw redisdb::NilError();
  return errors::WithCodeOn<std::exception>(codes::kAuthTokenUnparsed, [&] {
    // Each field is required: a missing one or one of the wrong kind throws, and the wrapper gives
    // that error its code.
    const json::object doc = json::Parse(*text).as_object();
    LoginTokenInfo info;
    info.access_token = doc.at("accessToken").as_string();
    info.token_type = doc.at("tokenType").as_string();
    info.expires_at = doc.at("expiresAt").to_number<int64_t>();
    info.user_id = doc.at("userId").as_string();
    info.is_admin = doc.at("isAdmin").as_bool();
    return info;
  });
}

// An unreadable token throws before anything is changed. Destroying it before LoginOut means that
// trouble with the user or the limits can't keep it alive.
void Auth::Logout(const ctx::Context& c, const std::string& project, const std::string& token,
                  const std::string& remote_addr) const {
  const auth::TokenOwner owner = impl_->deps.tokens->ParseUserID(token);
  // The token ends here, not at its expiry.
  impl_->deps.tokens->DestroyToken(token);
  LoginOut(c, project, remote_addr, owner.user_id);
}

// Frees the user's places in the role limits and logs the logout. A user who can't be read ends it
// quietly, with an error in the log and no logout entry.
void Auth::LoginOut(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                    const std::string& user_id) const {
  const Impl& impl = *impl_;
  entity::Row user;
  try {
    user = impl.deps.users->Get(c, project, user_id);
    if (user.Text("id").empty()) throw std::runtime_error("用户不存在");
  } catch (const std::exception& e) {
    logger::Errorf("获取用户%s的详情失败:%s", user_id, e.what());
    return;
  }
  const ProjectSettings s = impl.ReadSettings(c, project);
  if (s.role_limit_enable) {
    for (const std::string& role : RoleIdsOf(user)) {
      auth::store::LimitMap entries;
      try {
        entries = impl.limits->Get(auth::store::LimitFamily::kRole, project, role);
      } catch (const std::exception& e) {
        logger::Errorf("获取角色 %s 下的用户登录状态失败:%s", role, e.what());
        // A failure for one role is logged and the loop goes on, so the other roles still release
        // the user.
        continue;
      }
      if (entries.empty()) continue;
      // Without an entry for the user this changes nothing, and the map is written back all the
      // same.
      entries.erase(user_id);
      try {
        impl.limits->TriggerUpdate(auth::store::LimitFamily::kRole, project, role, entries);
      } catch (const std::exception& e) {
        logger::Errorf("修改角色 %s 下的用户登录状态失败:%s", role, e.what());
      }
    }
  }
  impl.WriteLogoutLog(c, project, remote_addr, user_id);
}

}  // namespace login::logic
