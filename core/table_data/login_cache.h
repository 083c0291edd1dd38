// The login information hash over the Redis client, until the user cache offers it: one
// field per user id of "{project}:loginInfo", each the JSON text of the context.
#pragma once

#include <memory>

#include "core/table_data/ports.h"

namespace redisdb {
class Client;
}

namespace table_data::store {

std::shared_ptr<logic::LoginCache> NewRedisLoginCache(std::shared_ptr<redisdb::Client> redis);

}  // namespace table_data::store
