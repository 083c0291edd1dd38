// The login domain's Redis state, shared by every instance: failed-password counts and
// captcha duties per client, and the captchas handed out (the key in the browser's cookie
// names the captcha id, the id names its answer). Every entry has a time to live, so
// invented client keys age out instead of piling up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace redisdb {
class Client;
}

namespace login::store {

enum class Console { kFront, kAdmin };

// The lifetime of a captcha key and its cookie, and the shortest one of an answer.
inline constexpr std::chrono::seconds kCaptchaKeyLifetime{300};
inline constexpr std::chrono::seconds kCaptchaAnswerLifetime{600};

class Attempts {
 public:
  explicit Attempts(std::shared_ptr<redisdb::Client> redis) : redis_(std::move(redis)) {}

  // The "client" whose failures are those of one account, whatever client typed them
  // (client keys begin with an address, never with this form).
  static std::string AccountKey(const std::string& user_id) { return "account:" + user_id; }
  // The failures of one account from one client address, and the end (Unix seconds) of
  // that pair's lock.
  static std::string PairKey(const std::string& user_id, const std::string& address) {
    return "account:" + user_id + "@" + address;
  }
  static std::string PairLockKey(const std::string& user_id, const std::string& address) {
    return "lock:" + PairKey(user_id, address);
  }

  // The client is the caller's address and User-Agent; the project keeps projects apart.
  // Failures of Redis throw as they are.
  int64_t Failures(const std::string& project, Console console, const std::string& client) const;
  void SetFailures(const std::string& project, Console console, const std::string& client, int64_t count,
                   std::chrono::seconds lifetime) const;
  void ClearFailures(const std::string& project, Console console, const std::string& client) const;

  // Whether the client's next login must answer a captcha.
  bool CaptchaRequired(const std::string& project, const std::string& client) const;
  void RequireCaptcha(const std::string& project, const std::string& client, std::chrono::seconds lifetime) const;
  void ClearCaptchaDuty(const std::string& project, const std::string& client) const;

  // The captcha id last handed out for the cookie's key (replaced by each new captcha).
  void SetCaptchaId(const std::string& key, const std::string& id) const;
  std::optional<std::string> CaptchaIdOf(const std::string& key) const;
  void SaveAnswer(const std::string& id, const std::string& answer) const;
  // Reads and removes the answer in one step, so one answer is taken once across instances.
  std::optional<std::string> TakeAnswer(const std::string& id) const;

 private:
  std::shared_ptr<redisdb::Client> redis_;
};

}  // namespace login::store
