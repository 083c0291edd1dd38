/*
 * Keeps failure counts, captcha duties and captchas as Redis strings under keys built mostly by
 * the helpers below. Nothing is held in the process, so each call asks Redis anew. A captcha is
 * checked in two steps: CaptchaIdOf turns the key into an id and TakeAnswer turns that id into the
 * answer, so SetCaptchaId and SaveAnswer must both have run before.
 */
#include "core/login/store/store.h"

#include "lib/redis/client.h"

namespace login::store {

namespace {

// For project p and client c the keys are p:loginErrorAdmin:c and p:loginError:c, so the consoles
// count apart.
std::string FailureKey(const std::string& project, Console console, const std::string& client) {
  return project + (console == Console::kAdmin ? ":loginErrorAdmin:" : ":loginError:") + client;
}
std::string DutyKey(const std::string& project, const std::string& client) {
  return project + ":loginCheckCode:" + client;
}
std::string AnswerKey(const std::string& id) { return "captcha:answer:" + id; }

}  // namespace

int64_t Attempts::Failures(const std::string& project, Console console, const std::string& client) const {
  const auto text = redis_->Get(FailureKey(project, console, client));
  if (!text) return 0;
  try {
    // Text that does not begin with a number and numbers too large for the type both throw, and
    // end in the catch below.
    return std::stoll(*text);
  } catch (const std::exception&) {
    return 0;  // a value this service did not write counts as no failure
  }
}

// Stores the count as given instead of adding to it, so the caller works out the new number. Each
// call also starts the lifetime again.
void Attempts::SetFailures(const std::string& project, Console console, const std::string& client, int64_t count,
                           std::chrono::seconds lifetime) const {
  redis_->Set(FailureKey(project, console, client), std::to_string(count), lifetime);
}

void Attempts::ClearFailures(const std::string& project, Console console, const std::string& client) const {
  redis_->Del({FailureKey(project, console, client)});
}

bool Attempts::CaptchaRequired(const std::string& project, const std::string& client) const {
  // Only the key's presence counts; the stored "1" is not looked at.
  return redis_->Get(DutyKey(project, client)).has_value();
}

void Attempts::RequireCaptcha(const std::string& project, const std::string& client,
                              std::chrono::seconds lifetime) const {
  redis_->Set(DutyKey(project, client), "1", lifetime);
}

void Attempts::ClearCaptchaDuty(const std::string& project, const std::string& client) const {
  redis_->Del({DutyKey(project, client)});
}

void Attempts::SetCaptchaId(const std::string& key, const std::string& id) const {
  redis_->Set(key, id, kCaptchaKeyLifetime);
}

std::optional<std::string> Attempts::CaptchaIdOf(const std::string& key) const { return redis_->Get(key); }

void Attempts::SaveAnswer(const std::string& id, const std::string& answer) const {
  // The answer outlives the key, 600 against 300 seconds, so an id saved together with its answer
  // does not outlast it.
  redis_->Set(AnswerKey(id), answer, kCaptchaAnswerLifetime);
}

std::optional<std::string> Attempts::TakeAnswer(const std::string& id) const {
  const redisdb::Reply reply = redis_->Do({"GETDEL", AnswerKey(id)});
  // Nil means the answer was never saved, has expired or was already taken.
  if (reply.IsNil()) return std::nullopt;
  return reply.str;
}

}  // namespace login::store
