// What the files of the login logic share: the dependencies and the small steps several
// operations take (the settings read, token issue, user updates, the clock).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/auth/logic.h"
#include "core/login/logic.h"
#include "core/login/project_settings.h"
#include "core/login/store/store.h"
#include "lib/auth/token_authority.h"
#include "lib/errors/response_error.h"

namespace login::logic {

struct Auth::Impl {
  Impl(Settings s, Deps d);

  Settings settings;
  Deps deps;
  std::shared_ptr<const auth::store::LoginLimit> limits;
  store::Attempts attempts;

  // The project's settings document, decoded; none stored reads as all unset.
  ProjectSettings ReadSettings(const ctx::Context& c, const std::string& project) const;
  // A project token for the user through an authority living the project's login
  // duration (the `Expired` setting when it has none).
  // `at_most` (seconds, 0: no bound) shortens it: a share user's token ends with the share.
  LoginTokenInfo GenerateToken(const ProjectSettings& s, const std::string& project, const std::string& user_id,
                               int64_t at_most = 0) const;
  // Sets columns of the user row, then drops the user from the user cache; a failed drop
  // is logged with `cache_failure` ("...:%s") and does not fail.
  void UpdateUser(const ctx::Context& c, const std::string& project, const std::string& user_id,
                  const entity::Row& columns, const char* cache_failure) const;
  // The user's row and document: the row as the user reads answer it.
  json::object UserDoc(const entity::Row& user) const;

  // Where a credential test comes from, for its counts.
  struct Attempt {
    std::string address;  // the client's address: the account's failures and lock there
    // The front console's client (address and User-Agent) that must answer a captcha
    // while the account is under attack; null elsewhere.
    const std::string* captcha_client = nullptr;
    bool captcha_answered = false;  // this request answered one
  };
  // The failure counts and the lock of a credential test (a password, an app secret):
  // throws the lock, or `wrong` of the tries left, when `matched` is false or the account
  // is locked at the attempt's address; an account under attack from everywhere asks a
  // captcha (front console) or waits (elsewhere) first. See lock_settings.h.
  using WrongAnswer = std::function<errors::ResponseError(int64_t remaining, bool project_rule, int64_t time)>;
  void CheckCounted(const ctx::Context& c, const std::string& project, const Attempt& attempt,
                    const ProjectSettings& s, bool admin, const entity::Row& user, bool matched,
                    const WrongAnswer& wrong) const;

  // The "用户登出" entry and its "logHandle" message; failures are only logged.
  void WriteLogoutLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                      const std::string& user_id) const;

  // The login context's logic.
  const permission::logic::LoginContexts& Contexts() const { return *deps.table_data; }

  // The lifetime `Expired` of limit entries (the authority's 7200 s when unset).
  int64_t ExpiredSeconds() const { return settings.jwt.expired == 0 ? 7200 : settings.jwt.expired; }
  int64_t NowUnix() const;
  // A hash at the configured cost that no typed password matches, made on first use: the
  // check an unknown name runs.
  const std::string& DummyHash() const;
  mutable std::once_flag dummy_once;
  mutable std::string dummy_hash;
  util::timex::Time Now() const;  // in the local zone
};

// The management console is meant when the first "X-Access-Path" value is "admin".
inline bool IsAdminConsole(const std::vector<std::string>& access_path) {
  return !access_path.empty() && access_path.front() == "admin";
}

// Whether the value is a list holding the text.
bool HoldsText(const json::value* list, std::string_view text);
// Whether a column holds the boolean true.
bool IsTrue(const entity::Value& v);
// The user's role ids in the user's order.
std::vector<std::string> RoleIdsOf(const entity::Row& user);

}  // namespace login::logic
