// Online states of table-data records, kept by the device connections in
// {project}:{table}:dataOnline (field = record id, value = the state's JSON). The caches
// only read them.
#pragma once

#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"
#include "lib/redis/client.h"

namespace cache {

// The state of one record as an `entity::OnlineStatus` object. A record without an entry
// answers {id, "", 0, 0}. Fails with "查询内存数据库错误,%s" or "解析内存数据库数据错误,%s".
json::object GetOnline(const ctx::Context& c, redisdb::Client& redis, std::string_view project, std::string_view table,
                       const json::value& id);

// The states of the elements ({"id", "tableId"}) in list order: one HMGET per run of one
// model's elements, all in one pipeline; the first failure in list order is thrown and no
// list answered. States in the stored plain form are decoded into one arena that the
// answered objects share (their storage), so a list is one allocation rather than many;
// hand one list's states to one thread at a time (copy a state for another).
std::vector<json::object> GetOnlineByList(const ctx::Context& c, redisdb::Client& redis, std::string_view project,
                                          const std::vector<json::object>& list);

}  // namespace cache
