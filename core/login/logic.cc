/*
 * Supplies the steps that several login operations share: reading a project's settings, issuing a
 * token, changing a user row and telling the time. `Auth` keeps its state behind `Impl`, and its
 * methods reach the dependencies through it. Settings decoded by `ReadSettings` are handed on to
 * `GenerateToken`, which takes the token's lifetime from them. The settings memo travels in the
 * request context, so it helps only the calls made with the context that `ReadsSettingsOnce`
 * returned.
 */
#include "core/login/logic.h"

#include "core/login/logic_impl.h"

#include <map>
#include <memory>
#include "core/frame/ports/user_cache.h"
#include "core/permission/face/login_contexts.h"
#include "core/setting/reads.h"
#include "core/user/reads.h"
#include "lib/auth/factory.h"
#include "lib/crypto/password.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/time_zone.h"
#include "lib/log/go_on.h"
#include "lib/json/fields.h"

namespace login::logic {

bool HoldsText(const json::value* list, std::string_view text) {
  if (list == nullptr || !list->is_array()) return false;
  for (const json::value& v : list->get_array()) {
    if (v.is_string() && v.get_string() == text) return true;
  }
  return false;
}

bool IsTrue(const entity::Value& v) {
  const bool* b = std::get_if<bool>(&v);
  return b && *b;
}

// A carried "rolesIds" array wins over the related role rows even when it is empty; elements that
// are not strings are skipped.
std::vector<std::string> RoleIdsOf(const entity::Row& user) {
  std::vector<std::string> ids;
  if (const json::value* carried = user.carried.if_contains("rolesIds"); carried && carried->is_array()) {
    for (const json::value& v : carried->get_array()) {
      if (v.is_string()) ids.emplace_back(v.get_string());
    }
    return ids;
  }
  if (const auto roles = user.related.find("roles"); roles != user.related.end()) {
    for (const entity::Row& role : roles->second) ids.push_back(role.Text("id"));
  }
  return ids;
}

json::object LoginTokenInfo::ToJSON() const {
  return json::object{{"accessToken", access_token},
                      {"tokenType", token_type},
                      {"expiresAt", expires_at},
                      {"userId", user_id},
                      {"isAdmin", is_admin}};
}

// `limits` and `attempts` read the member `deps`, since `d` has been moved from by then; this
// relies on `deps` being declared before them.
Auth::Impl::Impl(Settings s, Deps d)
    : settings(std::move(s)), deps(std::move(d)), limits(deps.limits), attempts(deps.redis) {}

namespace {

// The settings read so far in one request, by project; the request's own thread only.
struct SettingsMemo {
  std::map<std::string, ProjectSettings> read;
};
inline constexpr ctx::Key<std::shared_ptr<SettingsMemo>> kSettingsMemo{"login.settings"};

}  // namespace

ctx::Context ReadsSettingsOnce(const ctx::Context& c) {
  // A context that already has a memo is kept, so nested callers share the settings read earlier.
  if (c.Get(kSettingsMemo) != nullptr) return c;
  return c.With(kSettingsMemo, std::make_shared<SettingsMemo>());
}

// With a memo, later calls get a copy of the first result, so a settings change during the request
// is not seen. A query that throws leaves nothing in the memo.
ProjectSettings Auth::Impl::ReadSettings(const ctx::Context& c, const std::string& project) const {
  const auto* memo = c.Get(kSettingsMemo);
  if (memo != nullptr) {
    if (auto it = (*memo)->read.find(project); it != (*memo)->read.end()) return it->second;
  }
  const auto rows = deps.settings->Query(c, project);
  ProjectSettings s = DecodeProjectSettings(rows.empty() ? json::object() : rows.front());
  if (memo != nullptr) (*memo)->read.emplace(project, s);
  return s;
}

LoginTokenInfo Auth::Impl::GenerateToken(const ProjectSettings& s, const std::string& project,
                                         const std::string& user_id, int64_t at_most) const {
  // A copy, so that one project's lifetime does not leak into the shared settings.
  settings::JWTAuth jwt = settings.jwt;
  if (s.login_duration != 0) jwt.expired = s.login_duration;
  // With a lifetime of 7200, an `at_most` of 600 gives 600, while 10000 leaves 7200. A lifetime of
  // zero or less also takes the bound, as comparing alone would let it through.
  if (at_most > 0 && (jwt.expired <= 0 || jwt.expired > at_most)) jwt.expired = at_most;
  const auto authority = auth::NewAuth(deps.redis, jwt, deps.clock);
  const auth::TokenInfo token = authority->GenerateToken({std::string(auth::kProjectToken)}, project, user_id);
  return {token.GetAccessToken(), token.GetTokenType(), token.GetExpiresAt(), user_id,
          user_id == settings.root_user};
}

void Auth::Impl::UpdateUser(const ctx::Context& c, const std::string& project, const std::string& user_id,
                            const entity::Row& columns, const char* cache_failure) const {
  // The row is written before the cache entry is dropped; the other way round, a read in between
  // could cache the old row again. If the write throws, the cache stays untouched.
  deps.user_rows->UpdateByID(c, project, user_id, columns);
  if (!deps.user_cache) return;
  logger::GoOn(logger::Level::kError, cache_failure, [&] { deps.user_cache->TriggerDelete(c, project, user_id); });
}

json::object Auth::Impl::UserDoc(const entity::Row& user) const { return entity::UserSchemaNoStruct().FromEntity(user); }

const std::string& Auth::Impl::DummyHash() const {
  // Concurrent first callers wait for one hash; if hashing throws, the next call tries again.
  std::call_once(dummy_once, [this] { dummy_hash = crypto::HashPassword(crypto::RandomHex(16), settings.password_cost); });
  return dummy_hash;
}

int64_t Auth::Impl::NowUnix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(deps.clock().time_since_epoch()).count();
}

util::timex::Time Auth::Impl::Now() const { return util::timex::Time(deps.clock(), util::timex::Zone::Local()); }

Auth::Auth(Settings settings, Deps deps) : impl_(std::make_unique<Impl>(std::move(settings), std::move(deps))) {}
// Defined here because `Impl` is incomplete in the header, and `unique_ptr` needs the full type to
// delete it.
Auth::~Auth() = default;

const auth::Auther& Auth::tokens() const { return *impl_->deps.tokens; }

int64_t Auth::UserCount(const ctx::Context& c, const std::string& project) const {
  return impl_->deps.user_rows->Count(c, project);
}

json::object Auth::GetCurrentUserInfo(const ctx::Context& c, const std::string& project,
                                      const std::string& user_id) const {
  return impl_->Contexts().GetCurrentUserInfo(c, project, user_id);
}

}  // namespace login::logic
