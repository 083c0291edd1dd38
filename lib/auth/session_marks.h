// Per-user "valid from" marks: a token of a user is honoured only when it was issued at or
// after the user's mark. A password change, disabling, closing and deletion of a user set
// the mark to the moment of the change (EndSessions), so every token the user held ends on
// every instance at once; the login result of the user is dropped with it.
//
// Kept in Redis beside the login results: the hash "<project>:loginValidFrom", field user
// id, value Unix milliseconds. Each change is also announced on the channel
// kSessionMarksChannel as {"project","user"}, so that every instance's SessionMarkMirror
// forgets what it held of that user.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/util/time_value.h"

namespace redisdb {
class Client;
}

namespace auth {

inline constexpr std::string_view kSessionMarksChannel = "loginValidFrom";

class SessionMarks {
 public:
  explicit SessionMarks(std::shared_ptr<redisdb::Client> redis, util::timex::Clock clock = util::timex::SystemNow)
      : redis_(std::move(redis)), clock_(std::move(clock)) {}
  virtual ~SessionMarks() = default;

  // The user's mark in Unix milliseconds; none when the user never had one. Redis
  // failures throw.
  virtual std::optional<int64_t> ValidFrom(const std::string& project, const std::string& user) const;
  // Ends every token of the user issued until now, drops its login result
  // ("<project>/login") and announces the change. Redis failures throw.
  virtual void EndSessions(const std::string& project, const std::string& user) const;

  const std::shared_ptr<redisdb::Client>& redis() const { return redis_; }

 private:
  std::shared_ptr<redisdb::Client> redis_;
  util::timex::Clock clock_;
};

}  // namespace auth
