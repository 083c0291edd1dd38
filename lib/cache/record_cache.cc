#include "lib/cache/record_cache.h"

#include "lib/cache/failures.h"
#include "lib/cache/hash_writes.h"
#include "lib/cache/keys.h"
#include "lib/naming/store_names.h"

namespace cache {

RecordCache::RecordCache(Sources sources) : sources_(std::move(sources)), records_(sources_.clock) {}

void RecordCache::Get(const ctx::Context& c, std::string_view project, std::string_view table, const json::value& id,
                      json::value& target, const entity::ValueRecord* shape) {
  const std::string field = IdText(id);
  const ShapedRead errors{"解序列化工作表详情错误,%s", "解序列化工作表记录错误,%s"};
  ReadShaped(records_, {project, table, field}, target, shape, errors, [&]() -> std::string {
    const std::string hash = naming::RecordHash(project, table);
    std::optional<std::string> stored =
        Step("查询内存数据库错误,%s", [&] { return sources_.redis->HGet(hash, field); });
    if (stored) return std::move(*stored);
    std::string answer =
        Step("查询接口错误,%s", [&] { return sources_.data->GetData(c, project, table, field, nullptr); });
    Step("更新内存数据库错误,%s", [&] { WriteField(*sources_.redis, hash, field, answer, sources_.hash_lifetime); });
    return answer;
  });
}

void RecordCache::TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view table,
                                const json::value& id) {
  const std::string field = IdText(id);
  records_.Remove({project, table, field});
  Delete(c, *sources_.redis, project, table, field);
}

void RecordCache::TriggerDeleteMany(const ctx::Context& c, std::string_view project, std::string_view table,
                                    const std::vector<std::string>& ids) {
  for (const auto& id : ids) records_.Remove({project, table, id});
  Delete(c, *sources_.redis, project, table, ids);
}

}  // namespace cache
