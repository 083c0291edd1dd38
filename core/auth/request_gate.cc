/*
 * Stands before the handlers and either lets a request go on, perhaps with a new Authorization
 * header, or answers it with a refusal. Gate::operator() splits by the request's project:
 * "default" gets the limit check alone, other projects first have a token of their own exchanged.
 * Both ways lead to CheckLogins, which reads the user's map from client mark to expiry, adds this
 * client and writes the map back. Refusals travel as exceptions up to operator(); a plain early
 * return in a helper lets the request pass.
 */
#include "core/auth/request_gate.h"

#include <cmath>
#include <stdexcept>

#include "core/auth/login_limit_store.h"
#include "core/setting/reads.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/redis/client.h"

namespace auth::gate {
namespace {

using store::LimitFamily;

constexpr int64_t kGateCode = 123456789;

errors::ResponseError Refusal(std::string_view text) {
  return errors::NewResponse(417, kGateCode, nullptr, "%s", text);
}

// A refusal because the limit state could not be read or written: the store's own text is
// the cause, which only the log shows.
errors::ResponseError StoreRefusal(std::string_view text) {
  // Call this inside a catch block only: elsewhere std::current_exception() is empty and the cause
  // is lost.
  return errors::WrapResponse(std::current_exception(), 417, kGateCode, nullptr, "%s", text);
}

// A fraction is cut towards zero (2.9 gives 2) and null counts as 0; a double that is not finite
// ends in the throw like text does.
int64_t IntegerOf(const json::value& v, std::string_view key) {
  if (v.is_int64()) return v.as_int64();
  if (v.is_uint64()) return static_cast<int64_t>(v.as_uint64());
  if (v.is_double() && std::isfinite(v.as_double())) return static_cast<int64_t>(v.as_double());
  if (v.is_null()) return 0;
  throw std::invalid_argument(format::Sprintf("设置项 %s 不是数字", key));
}

// An object without "count" or "type" still gives a Limit, but one whose Applies() is false, so it
// limits nobody.
std::optional<LoginSettings::Limit> LimitOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_object()) throw std::invalid_argument(format::Sprintf("设置项 %s 不是对象", key));
  LoginSettings::Limit limit;
  if (const auto* count = v->as_object().if_contains("count")) limit.count = IntegerOf(*count, "count");
  if (const auto* type = v->as_object().if_contains("type"); type != nullptr && !type->is_null()) {
    if (!type->is_string()) throw std::invalid_argument(format::Sprintf("设置项 %s.type 不是文本", key));
    limit.type = std::string(type->as_string());
  }
  return limit;
}

// Where the expiry of a newly recorded client comes from.
struct ExpirySource {
  // When false, token_expiry is used and the login result is not read; a client already in the map
  // is then recorded again with the new expiry.
  bool from_login_result = true;
  int64_t token_expiry = 0;
};

class Gate {
 public:
  explicit Gate(GateDeps deps) : d_(std::move(deps)), limits_(d_.redis) {}

  void operator()(http::Context& c) const {
    if (StartsWithAny(c.request().path, d_.skip_prefixes)) return c.Next();
    const std::string project = http::GetProjectID(c);
    try {
      if (project == "default") {
        DefaultProject(c);
      } else {
        OtherProject(c);
      }
    } catch (const errors::ResponseError& e) {
      return http::ResError(c, e);
    } catch (const std::exception&) {
      return http::ResError(c, std::current_exception());
    }
    // Next() stays outside the try block, so an exception thrown by a later handler is not
    // answered here as if the gate had failed.
    if (!c.IsAborted()) c.Next();
  }

 private:
  static bool StartsWithAny(const std::string& path, const std::vector<std::string>& prefixes) {
    for (const auto& p : prefixes) {
      if (path.compare(0, p.size(), p) == 0) return true;
    }
    return false;
  }

  // Fingerprint "B" with agent "agent" gives "B|agent"; the same fingerprint under another agent
  // counts as a second client.
  static std::string ClientMark(const http::Context& c) {
    return c.GetHeader("X-Fingerprint") + "|" + c.GetHeader("User-Agent");
  }
  static bool Unlimited(const http::Context& c) {
    return GetRequestType(c) == "service" || c.GetHeader("X-Fingerprint").empty();
  }
  static bool AdminConsole(const http::Context& c) { return c.GetHeader("X-Access-Path") == "admin"; }

  std::optional<TokenOwner> Caller(const http::Context& c) const {
    try {
      return d_.auth->ParseUserID(http::GetToken(c));
    } catch (const errors::ResponseError&) {
      return std::nullopt;
    }
  }

  // The project's settings; nullopt when they cannot be read. Decoding faults throw.
  std::optional<LoginSettings> Settings(const std::string& project) const {
    std::vector<json::object> rows;
    try {
      rows = d_.settings->Query(ctx::Context(), project);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // No row decodes as an empty document: no limits, and a duration of 0.
    return DecodeLoginSettings(rows.empty() ? json::object() : rows.front());
  }

  void DefaultProject(http::Context& c) const {
    if (http::SkipHandler(c, d_.route_skippers) || Unlimited(c)) return;
    const auto owner = Caller(c);
    if (!owner) return;
    const auto settings = Settings("default");
    if (!settings || owner->user_id == d_.root_user) return;
    CheckLogins(c, *settings, "default", owner->user_id, {});
  }

  void OtherProject(http::Context& c) const {
    const auto owner = Caller(c);
    if (!owner) return;
    const std::string& project = owner->project_id;
    const std::string& user = owner->user_id;
    // Comes before the skippers, so routes exempt from the limits get the raised token too.
    if (user == project) RaiseProjectToken(c, project);
    if (c.IsAborted() || http::SkipHandler(c, d_.route_skippers)) return;
    if (user == d_.root_user || Unlimited(c)) return;
    const auto settings = Settings(project);
    if (!settings) return;
    // After a raise this is the second check of the same user and client; it finds the mark
    // RaiseProjectToken recorded and returns.
    CheckLogins(c, *settings, project, user, {});
  }

  // A token of the platform whose subject is its project becomes a root token of the
  // project, living the project's login duration.
  void RaiseProjectToken(http::Context& c, const std::string& project) const {
    const auto settings = Settings(project);
    // Works on a copy, since the lifetime belongs to the authority's options and d_.jwt serves
    // every project; a duration of 0 keeps the configured lifetime.
    settings::JWTAuth jwt = d_.jwt;
    if (settings && settings->login_duration_time != 0) jwt.expired = settings->login_duration_time;
    std::optional<TokenInfo> issued;
    try {
      issued = NewAuth(d_.redis, jwt, d_.clock)->GenerateToken({std::string(kProjectToken)}, project, d_.root_user);
    } catch (const std::exception&) {
      return;  // the request goes on with its own token
    }
    // Later readers of the header, the handlers included, see the raised token from here on.
    c.request().headers.Set("Authorization", issued->AuthorizationValue());
    if (c.GetHeader("Request-Type") == "service") MarkServiceCaller(c);
    if (project == d_.root_user || Unlimited(c) || !settings) return;
    // Recorded under the project's name, not the root user's, with the expiry of the token just
    // issued.
    CheckLogins(c, *settings, project, project, {false, issued->GetExpiresAt()});
  }

  int64_t NowSecond() const {
    return std::chrono::floor<std::chrono::seconds>(d_.clock()).time_since_epoch().count();
  }

  // Records the client in the user's map of the console, refusing it when the limit is
  // reached. Throws the 417 refusals.
  void CheckLogins(http::Context& c, const LoginSettings& s, const std::string& project, const std::string& user,
                   ExpirySource source) const {
    const bool admin = AdminConsole(c);
    const auto& limit = admin ? s.login_limit_admin : s.login_limit;
    if (!limit || !limit->Applies()) return;
    const LimitFamily family = admin ? LimitFamily::kAdmin : LimitFamily::kFront;
    const std::string mark = ClientMark(c);
    store::LimitMap entries;
    try {
      entries = limits_.Get(family, project, user);
    } catch (const std::exception&) {
      throw StoreRefusal("获取登录限制信息失败");
    }
    if (source.from_login_result && entries.count(mark) > 0) return;
    const int64_t now = NowSecond();
    // An entry that expires in this very second still counts.
    std::erase_if(entries, [now](const auto& e) { return e.second < now; });

    int64_t expiry = source.token_expiry;
    if (source.from_login_result) {
      json::object info;
      try {
        info = limits_.GetUserInfo(project, user);
      } catch (const std::exception&) {
        throw StoreRefusal("获取当前用户权限信息失败");
      }
      const json::value* expires = info.if_contains("expiresAt");
      // Without a numeric expiry there is nothing to record, so the client passes and the stored
      // map stays as it was.
      if (expires == nullptr || !expires->is_number()) return;
      expiry = static_cast<int64_t>(expires->to_number<double>());
    }
    entries[mark] = expiry;
    const int64_t size = static_cast<int64_t>(entries.size());
    // With a count of 1 and "A|agent" stored, a new "B|agent" makes the size 2, and 1 < 2 refuses.
    // Only the local copy has grown by then, so the stored map keeps its old entries.
    if (limit->count < size) {
      throw Refusal(format::Sprintf(admin ? "用户(%s)超过同时的最大登录人数(中台),当前为(%d),最大限制为(%d)"
                                          : "用户(%s)超过同时的最大登录人数,当前为(%d),最大限制为(%d)",
                                    user, size, limit->count));
    }
    try {
      limits_.TriggerUpdate(family, project, user, entries);
    } catch (const std::exception&) {
      throw StoreRefusal("更新缓存数据错误");
    }
  }

  GateDeps d_;
  store::LoginLimit limits_;
};

}  // namespace

LoginSettings DecodeLoginSettings(const json::object& doc) {
  LoginSettings s;
  s.login_limit = LimitOf(doc, "loginLimit");
  s.login_limit_admin = LimitOf(doc, "loginLimitAdmin");
  if (const json::value* d = doc.if_contains("loginDuration"); d != nullptr && !d->is_null()) {
    if (!d->is_object()) throw std::invalid_argument("设置项 loginDuration 不是对象");
    if (const auto* t = d->as_object().if_contains("time")) s.login_duration_time = IntegerOf(*t, "loginDuration.time");
  }
  return s;
}

http::HandlerFunc RequestGate(GateDeps deps) {
  // Copies of the handler share this one gate; it is const, so what belongs to a request lives in
  // the calls, not in members.
  auto gate = std::make_shared<const Gate>(std::move(deps));
  return [gate](http::Context& c) { (*gate)(c); };
}

}  // namespace auth::gate
