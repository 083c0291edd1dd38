// Building the token authority from its settings. Only the composition root (core/app),
// tests and benchmarks include this header, so a change of the settings rebuilds this
// library and them, not every user of the authority.
#pragma once

#include <functional>
#include <memory>

#include "lib/auth/settings.h"
#include "lib/auth/token_authority.h"
#include "lib/redis/address.h"
#include "lib/redis/connection.h"
#include "lib/util/time_value.h"

namespace redisdb {
class Client;
}

namespace auth {

// The authority of the settings with the Redis blacklist and the users' session marks. `Expired` 0 means 7200 s. Throws
// std::invalid_argument for an empty `SigningKey` (anyone could forge tokens) or a
// negative `Expired`.
std::shared_ptr<JWTAuth> NewAuth(std::shared_ptr<redisdb::Client> client, const settings::JWTAuth& config,
                                 util::timex::Clock clock = util::timex::SystemNow);
// The same over another blacklist (the service's RevocationSet), with the session marks to
// check (none: tokens are not held against their user's marks).
std::shared_ptr<JWTAuth> NewAuthWithBlacklist(std::shared_ptr<Storer> blacklist, const settings::JWTAuth& config,
                                              util::timex::Clock clock = util::timex::SystemNow,
                                              std::shared_ptr<const SessionMarks> sessions = nullptr);

// The authority as the service runs it on one Redis node: the blacklist and the users'
// session marks answered from memory (RevocationSet, SessionMarkMirror), which ride one
// subscription at `address` and ask Redis while it is not current. `stop` ends the
// subscription, before the client closes.
struct MirroredAuth {
  std::shared_ptr<JWTAuth> auth;
  std::function<void()> stop;
  std::function<bool()> current;  // the subscription current: checks answered from memory
};
MirroredAuth NewMirroredAuth(std::shared_ptr<redisdb::Client> client, const settings::JWTAuth& config,
                             const redisdb::Address& address, const redisdb::NodeOptions& options);

}  // namespace auth
