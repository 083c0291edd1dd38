// The per-user login information of a project ({project}:loginInfo, field = user id),
// which the permission context lives in. It has no process level and no expiry.
#pragma once

#include <string_view>

#include "lib/context/context.h"
#include "lib/json/json.h"
#include "lib/redis/client.h"

namespace cache {

// Replaces the user's login information with the value's JSON. Fails with
// "序列化数据错误, %v", "更新缓存数据错误, %v" or "保存数据未成功".
void SetLogin(const ctx::Context& c, redisdb::Client& redis, std::string_view project, std::string_view user_id,
              const json::value& value);

// The user's login information; an empty object when there is none. Fails with
// "查询内存数据库错误,%s" or "解析内存数据库数据错误,%s".
json::object GetLogin(const ctx::Context& c, redisdb::Client& redis, std::string_view project,
                      std::string_view user_id);

}  // namespace cache
