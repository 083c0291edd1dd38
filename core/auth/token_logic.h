// The service's own token for the project "default": issued to the root user at start-up,
// kept in the Redis hash "authToken" (field "default") as {"accessToken", "tokenType",
// "expiresAt", "userId", "isAdmin"}, and renewed every half lifetime, so that a reader
// always finds a token that still lives.
#pragma once

#include <memory>
#include <string>

#include "lib/auth/token_authority.h"

namespace redisdb {
class Client;
}
namespace cron {
class Scheduler;
}

namespace auth::logic {

class Token {
 public:
  Token(std::shared_ptr<const JWTAuth> auth, std::shared_ptr<cron::Scheduler> scheduler,
        std::shared_ptr<redisdb::Client> redis, std::string root_user);

  // Stores the token once (its failure is thrown: start-up stops), then schedules the
  // renewal every half lifetime, at least every second; a failed renewal is logged and
  // the stored token stays.
  void Start();
  // Issues and stores the token once; throws on failure.
  void Save() const;

  // Seconds between renewals.
  int64_t RenewalPeriod() const;

 private:
  std::shared_ptr<const JWTAuth> auth_;
  std::shared_ptr<cron::Scheduler> scheduler_;
  std::shared_ptr<redisdb::Client> redis_;
  std::string root_user_;
};

}  // namespace auth::logic
