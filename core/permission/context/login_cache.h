// The login information port bound to the user cache's hash "{project}:loginInfo".
#pragma once

#include <memory>

#include "core/permission/logic.h"

namespace redisdb {
class Client;
}

namespace permission::store {

std::shared_ptr<logic::LoginCache> NewRedisLoginCache(std::shared_ptr<redisdb::Client> redis);

}  // namespace permission::store
