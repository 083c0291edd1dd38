/*
 * Supplies model definitions in the shape the caller names, leaving the process table and decoding
 * to ReadShaped and providing only the loader for a miss. The loader tries Redis first, then the
 * data acquisition, whose answer it writes back to Redis.
 */
#include "lib/cache/table_cache.h"

#include "lib/cache/failures.h"
#include "lib/cache/hash_writes.h"
#include "lib/naming/store_names.h"

namespace cache {

TableCache::TableCache(Sources sources) : sources_(std::move(sources)), tables_(sources_.clock) {}

void TableCache::Get(const ctx::Context& c, std::string_view project, std::string_view id, json::value& target,
                     const entity::ValueRecord* shape) {
  const ShapedRead errors{"解序列化工作表详情错误,%s", "解序列化工作表详情错误,%s"};
  ReadShaped(tables_, {project, id}, target, shape, errors, [&]() -> std::string {
    const std::string hash = naming::CacheHash(project, "table");
    std::optional<std::string> stored =
        Step("查询内存数据库错误,%s", [&] { return sources_.redis->HGet(hash, std::string(id)); });
    // The text "null" counts as a miss here, so a definition created later can still be found.
    if (stored && *stored != "null") return std::move(*stored);
    std::string answer = Step("查询接口错误,%s", [&] { return sources_.data->Get(c, "table", project, id, nullptr); });
    Step("更新内存数据库错误,%s", [&] { WriteField(*sources_.redis, hash, id, answer, sources_.hash_lifetime); });
    return answer;
  });
}

void TableCache::TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view id) {
  // The process entry has to go as well, since it answers before Redis is asked.
  tables_.Remove({project, id});
  Delete(c, *sources_.redis, project, "table", id);
}

}  // namespace cache
