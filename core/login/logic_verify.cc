// Captchas and the credential test: failure counts per account, client address and
// console, the lock of that pair, the captcha duty after a wrong password or while the
// account is under attack, and the refusals of users that may not log in. A legacy
// stored password is written again as a hash once it matched.
#include <algorithm>
#include <cctype>
#include <thread>

#include "core/dashboard/reads.h"
#include "core/login/captcha/captcha.h"
#include "core/login/errors.h"
#include "core/login/logic_impl.h"
#include "core/user/reads.h"
#include "lib/crypto/base64.h"
#include "lib/crypto/password.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/util/time_text.h"
#include "lib/log/go_on.h"

namespace login::logic {

namespace {

constexpr std::chrono::seconds kDay{86400};
constexpr int64_t kDefaultLock = 60;

// The per-client key: address and User-Agent (the project keeps its own keys).
std::string ClientKey(const Client& client) { return client.address + client.user_agent; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

errors::ResponseError Locked(bool admin, int64_t seconds) {
  const std::string span = util::timex::GetFormatTimeSpanString(seconds);
  if (admin)
    return errors::New400ErrResponse(codes::kAccountLocked, json::object{{"time", span}}, "账号冻结中，请%s后重试！",
                                     span);
  return errors::New400ErrResponse(codes::kAccountLocked, json::object{{"time", span}}, "");
}

// A wrong password on the front console asks the client for a captcha next time, unless
// the login page shows none.
void RequireCaptchaAfterFailure(const Auth::Impl& impl, const ctx::Context& c, const std::string& project,
                                const std::string& client_key, const ProjectSettings& s) {
  bool require = false;
  if (!s.login_page_id.empty()) {
    if (impl.deps.dashboards) {
      logger::GoOn(logger::Level::kError, "获取登录页详情失败:%s", [&] {
        const entity::Row page = impl.deps.dashboards->Get(c, project, s.login_page_id);
        const bool* shown = std::get_if<bool>(&page.Get("notShowCode"));
        require = shown != nullptr && !*shown;
      });
    }
  } else {
    require = !s.not_show_code;
  }
  if (require) impl.attempts.RequireCaptcha(project, client_key, kDay);
}

// The user of the typed name. An unknown name costs one password check against a fixed
// hash, so the answer time does not tell known names from unknown ones.
entity::Row UserByName(const Auth::Impl& impl, const ctx::Context& c, const std::string& project,
                       std::string_view name, const std::string& typed) {
  try {
    return impl.deps.users->GetByName(c, project, std::string(name));
  } catch (const errors::ResponseError& e) {
    if (e.code() == codes::kNoSuchUser) crypto::VerifyPassword(impl.DummyHash(), typed);
    throw;
  }
}

}  // namespace

// Failures are counted per account and client address on each console apart, and lock
// the account for that address only: nobody locks an account for its other clients. The
// account's failures from every address within the lock period are counted as well; past
// the service's `AccountCount` the front console asks every client for a captcha and the
// other tests wait, longer the more failures there are, but the right password still
// passes. A project that sets no count gets the service's `LoginLock`.
void Auth::Impl::CheckCounted(const ctx::Context& c, const std::string& project, const Attempt& attempt,
                              const ProjectSettings& s, bool admin, const entity::Row& user, bool matched,
                              const WrongAnswer& wrong) const {
  const auto console = admin ? store::Console::kAdmin : store::Console::kFront;
  const ProjectSettings::ErrorLogin& set = admin ? s.error_login_admin : s.error_login;
  const bool project_rule = set.count != 0;
  const int64_t limit = project_rule ? set.count : settings.lock.count;
  const int64_t lock = project_rule ? (set.time == 0 ? kDefaultLock : set.time) : settings.lock.time;
  if (limit <= 0) {
    if (matched) return;
    throw wrong(0, false, set.time);
  }
  const std::string user_id = user.Text("id");
  const std::string pair = store::Attempts::PairKey(user_id, attempt.address);
  const std::string pair_lock = store::Attempts::PairLockKey(user_id, attempt.address);
  const std::string account = store::Attempts::AccountKey(user_id);
  const int64_t now = NowUnix();
  if (const int64_t end = attempts.Failures(project, console, pair_lock); end > now) throw Locked(admin, end - now);

  const int64_t everywhere = attempts.Failures(project, console, account);
  if (settings.lock.account_count > 0 && everywhere >= settings.lock.account_count) {
    if (attempt.captcha_client != nullptr && !attempt.captcha_answered) {
      attempts.RequireCaptcha(project, *attempt.captcha_client, kDay);
      throw errors::New400Response(codes::kNoCaptcha, "验证码不存在或不是字符串类型");
    }
    if (attempt.captcha_client == nullptr) {
      // 100 ms more for every further tenth of the count, at most 3 s.
      const int64_t steps = 1 + (everywhere - settings.lock.account_count) * 10 / settings.lock.account_count;
      const auto wait = std::chrono::milliseconds(std::min<int64_t>(3000, 100 * steps));
      if (deps.pause) {
        deps.pause(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
    }
  }
  if (matched) {
    attempts.ClearFailures(project, console, pair);
    return;
  }
  const int64_t failures = attempts.Failures(project, console, pair) + 1;
  attempts.SetFailures(project, console, account, everywhere + 1, std::chrono::seconds(std::max<int64_t>(lock, 1)));
  if (failures < limit) {
    attempts.SetFailures(project, console, pair, failures, std::max(kDay, std::chrono::seconds(lock)));
    throw wrong(limit - failures, project_rule, set.time);
  }
  attempts.ClearFailures(project, console, pair);
  attempts.SetFailures(project, console, pair_lock, now + lock, std::chrono::seconds(lock));
  throw Locked(admin, lock);
}

Auth::Captcha Auth::GenerateCaptcha(const std::string& cookie_key) const {
  Captcha out;
  std::string key = cookie_key;
  if (!captcha::IsKey(key)) {
    key = captcha::NewKey();
    out.new_key = key;
  }
  const std::string id = captcha::NewId(), digits = captcha::RandomDigits(captcha::kDigits);
  const std::string png = captcha::DrawPng(digits);
  impl_->attempts.SaveAnswer(id, digits);
  impl_->attempts.SetCaptchaId(key, id);
  out.answer = json::object{{"data", "data:image/png;base64," + crypto::Base64Encode(png)}};
  return out;
}

bool Auth::VerifyCaptcha(const std::string& project, const std::string& captcha_key, const Client& client,
                         const json::object& body) const {
  const auto& attempts = impl_->attempts;
  const std::string client_key = ClientKey(client);
  const json::value* code = body.if_contains("verifyCode");
  if (code == nullptr || !code->is_string()) {
    if (attempts.CaptchaRequired(project, client_key)) {
      throw errors::New400Response(codes::kNoCaptcha, "验证码不存在或不是字符串类型");
    }
    return false;
  }
  if (captcha_key.empty()) throw errors::New400Response(codes::kNoCaptchaCookie, "未携带含sessionCaptchaId的cookie进行请求");
  const std::string answer(code->get_string());
  bool match = false;
  // Only texts of the key form name Redis entries; an empty answer uses nothing up.
  if (!answer.empty() && captcha::IsKey(captcha_key)) {
    if (const auto id = attempts.CaptchaIdOf(captcha_key)) {
      const auto stored = attempts.TakeAnswer(*id);
      match = stored && SameIgnoringCase(*stored, answer);
    }
  }
  if (!match) throw errors::New400Response(codes::kWrongCaptcha, "验证码错误");
  attempts.ClearCaptchaDuty(project, client_key);
  return true;
}

bool Auth::CheckPassword(const ctx::Context& c, const std::string& project, const entity::Row& user,
                         const std::vector<std::string>& access_path, const std::string& typed,
                         const std::string& address) const {
  const Impl& impl = *impl_;
  const bool matched = crypto::VerifyPassword(user.Text("password"), typed);
  // A wrong password that does not lock yet comes back as this answer: the caller says
  // its own text for it.
  try {
    impl.CheckCounted(
        c, project, {address}, impl.ReadSettings(c, project), IsAdminConsole(access_path), user, matched,
        [](int64_t, bool, int64_t) { return errors::New400Response(codes::kWrongPassword, "密码错误，请重新输入"); });
  } catch (const errors::ResponseError& e) {
    if (e.code() == codes::kWrongPassword) return false;
    throw;
  }
  return matched;
}

entity::Row Auth::Verify(const ctx::Context& c, const std::string& project, const Client& client,
                         const json::object& body, entity::Row* refused) const {
  const json::value* name = body.if_contains("username");
  if (name == nullptr || !name->is_string()) {
    throw errors::NewResponseWithField(400, "username", codes::kNoUserName, json::object(), "传入参数中没有用户名字段");
  }
  const json::value* password = body.if_contains("password");
  if (password == nullptr || !password->is_string()) {
    throw errors::NewResponseWithField(400, "password", codes::kNoPassword, json::object(), "传入参数中没有密码字段");
  }
  const std::string typed(password->get_string());
  const Impl& impl = *impl_;
  entity::Row user = UserByName(impl, c, project, name->get_string(), typed);
  const ProjectSettings s = impl.ReadSettings(c, project);
  const std::string user_id = user.Text("id");
  const bool admin = IsAdminConsole(client.access_path);
  const bool matched = crypto::VerifyPassword(user.Text("password"), typed);
  const std::string client_key = ClientKey(client);
  if (!matched && !admin) RequireCaptchaAfterFailure(impl, c, project, client_key, s);
  Impl::Attempt attempt{client.address};
  if (!admin) attempt.captcha_client = &client_key;
  attempt.captcha_answered = client.captcha_answered;
  impl.CheckCounted(c, project, attempt, s, admin, user, matched,
                    [](int64_t remaining, bool project_rule, int64_t time) {
                      if (!project_rule) return errors::New400Response(codes::kWrongPassword, "密码错误，请重新输入");
                      return errors::New400ErrResponse(
                          codes::kWrongPasswordCounted,
                          json::object{{"count", remaining}, {"time", util::timex::GetFormatTimeSpanString(time)}},
                          "");
                    });
  const std::string user_name = user.Text("name");
  if (s.no_repeat_pwd) {
    const json::object doc = impl.UserDoc(user);
    if (const json::value* history = doc.if_contains("oldPwdList"); history && history->is_array()) {
      for (const json::value& old : history->get_array()) {
        if (old.is_string() && crypto::VerifyPassword(old.get_string(), typed)) {
          if (refused) *refused = user;
          throw errors::New400Response(codes::kPasswordReused, "登录平台失败！密码与历史密码重复，存在密码被恶意篡改的风险！");
        }
      }
    }
  }

  const std::string status = user.Text("status");
  // Creation sets a status, so "disabled" is asked whatever the status holds.
  if (IsTrue(user.Get("disabled"))) {
    throw errors::New400Response(codes::kUserDisabled, "用户【%s】已被禁用,无法登录", user_name);
  }
  if (status == "close") {
    throw errors::New400ErrResponse(codes::kUserDeactivated, json::object{{"name", user_name}}, "用户【%s】已被注销，无法登录",
                                    user_name);
  }
  if (status == "sleep") {
    throw errors::New400ErrResponse(codes::kUserDormant, json::object{{"name", user_name}},
                                    "用户【%s】已处于休眠状态，无法登录", user_name);
  }
  if (user.Text("examineFinal") == "needExecute" && user.Text("examineType") == "add") {
    throw errors::New400ErrResponse(codes::kUserAwaitingApproval, json::object{{"name", user_name}},
                                    "用户【%s】为正在审核的新添加用户，无法登录", user_name);
  }
  if (const auto roles = user.related.find("roles"); roles != user.related.end()) {
    for (const entity::Row& role : roles->second) {
      if (IsTrue(role.Get("disabled"))) {
        throw errors::New400Response(codes::kRoleDisabled, "用户(%s)的角色(%s)被禁用,无法登录", user_name, role.Text("name"));
      }
    }
  }

  if (crypto::NeedsRehash(user.Text("password"), impl.settings.password_cost)) {
    // Clear and digest rows are written again as a hash; the login goes on if that fails.
    try {
      entity::Row set;
      set.Set("password", crypto::HashPassword(typed, impl.settings.password_cost));
      impl.UpdateUser(c, project, user_id, set, "更新内存信息失败:%s");
      user.Set("password", set.Text("password"));
    } catch (const std::exception& e) {
      logger::Errorf("用户%s的密码重新保存失败:%s", user_id, e.what());
    }
  }
  return user;
}

}  // namespace login::logic
