// The login information port bound to the user cache's hash "{project}:loginInfo".
#pragma once

#include <memory>

#include "core/table_data/ports.h"

namespace redisdb {
class Client;
}

namespace table_data::store {

std::shared_ptr<logic::LoginCache> NewRedisLoginCache(std::shared_ptr<redisdb::Client> redis);

}  // namespace table_data::store
