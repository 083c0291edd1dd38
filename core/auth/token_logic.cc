/*
 * Issues the service's token and writes it to Redis, first directly and then from a scheduled job.
 * Start() ties the two together; the job captures this, so the Token must live as long as the
 * scheduler may run it.
 */
#include "core/auth/token_logic.h"

#include <algorithm>

#include "lib/cron/scheduler.h"
#include "lib/format/sprintf.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/redis/client.h"

namespace auth::logic {

Token::Token(std::shared_ptr<const JWTAuth> auth, std::shared_ptr<cron::Scheduler> scheduler,
             std::shared_ptr<redisdb::Client> redis, std::string root_user)
    : auth_(std::move(auth)), scheduler_(std::move(scheduler)), redis_(std::move(redis)),
      root_user_(std::move(root_user)) {}

// A lifetime of 7200 gives 3600; a lifetime of 1 would give 0, which the lower bound lifts to 1.
int64_t Token::RenewalPeriod() const { return std::max<int64_t>(1, auth_->options().expired / 2); }

void Token::Save() const {
  const TokenInfo info = auth_->GenerateToken({std::string(kProjectToken)}, "default", root_user_);
  json::object stored;
  stored["accessToken"] = info.GetAccessToken();
  stored["tokenType"] = info.GetTokenType();
  stored["expiresAt"] = info.GetExpiresAt();
  stored["userId"] = "";
  stored["isAdmin"] = false;
  redis_->HSet("authToken", redisdb::FieldValues{{"default", json::MarshalOrdered(stored)}});
}

void Token::Start() {
  // Outside any try block, so a failure here leaves no job scheduled.
  Save();
  scheduler_->AddFunc(format::Sprintf("@every %ds", RenewalPeriod()), [this] {
    try {
      Save();
    } catch (const std::exception& e) {
      logger::Errorf("更新内存中token错误: %s", e.what());
    }
  });
}

}  // namespace auth::logic
