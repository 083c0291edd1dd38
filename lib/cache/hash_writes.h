// The Redis steps every cache shares: the per-project hash of a kind ({project}:{kind},
// field = record id, value = the record's JSON), written on a read miss and forgotten by
// the writers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/redis/client.h"

namespace cache {

// HMSET of the one field id = bytes in {project}:{kind}. Fails with "更新缓存数据错误, %v";
// the reply value is not looked at. The hash keeps whatever expiry it has.
void Update(const ctx::Context& c, redisdb::Client& redis, std::string_view project, std::string_view kind,
            std::string_view id, std::string_view bytes);

// HDEL of the field id from {project}:{kind}; fails with "删除缓存数据错误, %v".
void Delete(const ctx::Context& c, redisdb::Client& redis, std::string_view project, std::string_view kind,
            std::string_view id);
// As Delete, the fields ids in one HDEL; nothing for no id.
void Delete(const ctx::Context& c, redisdb::Client& redis, std::string_view project, std::string_view kind,
            std::vector<std::string> ids);

// The fields of {project}:{kind}: the ids the hash holds an entry of. Fails with
// "查询内存数据库错误,%s".
std::vector<std::string> Fields(redisdb::Client& redis, std::string_view project, std::string_view kind);

// A cache's own write of one field: HMSET, and in the same transaction EXPIRE ... NX, so
// the hash gets the lifetime when it has none (a zero lifetime sets none). Fails with
// "更新缓存数据错误, %v", or "保存数据未成功" when the server does not answer OK.
void WriteField(redisdb::Client& redis, const std::string& key, std::string_view field, std::string_view bytes,
                std::chrono::seconds lifetime);

// Queues EXPIRE key lifetime NX; nothing for a zero lifetime.
void QueueExpiry(redisdb::Pipeline& p, const std::string& key, std::chrono::seconds lifetime);

}  // namespace cache
