/*
 * Answers a record from a process entry, else from its Redis hash, else from the data acquisition,
 * whose answer is written back to the hash. Process keys carry a generation number, so raising it
 * makes old entries unreachable without searching for them. The generation counters are the state
 * the notice follower shares with reads and deletes.
 */
#include "lib/cache/record_cache.h"

#include <functional>

#include "lib/cache/change_notices.h"
#include "lib/cache/failures.h"
#include "lib/cache/hash_writes.h"
#include "lib/cache/keys.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/naming/store_names.h"
#include "lib/redis/pipeline.h"

namespace cache {

// Reads the clock from sources_ because the parameter is already moved from; sources_ is declared
// before records_, so it is ready by then.
RecordCache::RecordCache(Sources sources) : sources_(std::move(sources)), records_(sources_.clock) {}

namespace {

// Different tables can land in one slot and then lose their process entries together; that costs
// extra reads, not a wrong answer.
size_t Slot(std::string_view project, std::string_view table, size_t slots) {
  return (std::hash<std::string_view>{}(project) * 31 + std::hash<std::string_view>{}(table)) % slots;
}

}  // namespace

std::atomic<uint64_t>& RecordCache::Generation(std::string_view project, std::string_view table) {
  return (*generations_)[Slot(project, table, kSlots)];
}

void RecordCache::Get(const ctx::Context& c, std::string_view project, std::string_view table, const json::value& id,
                      json::value& target, const entity::ValueRecord* shape) {
  const std::string field = IdText(id);
  const ShapedRead errors{"解序列化工作表详情错误,%s", "解序列化工作表记录错误,%s"};
  const auto load = [&]() -> std::string {
    const std::string hash = naming::RecordHash(project, table);
    std::optional<std::string> stored =
        Step("查询内存数据库错误,%s", [&] { return sources_.redis->HGet(hash, field); });
    if (stored) return std::move(*stored);
    std::string answer =
        Step("查询接口错误,%s", [&] { return sources_.data->GetData(c, project, table, field, nullptr); });
    Step("更新内存数据库错误,%s", [&] { WriteField(*sources_.redis, hash, field, answer, sources_.hash_lifetime); });
    return answer;
  };
  if (notices_ && !notices_->current()) {  // a change could pass unheard: nothing kept
    const std::string text = load();
    std::optional<json::value> decoded;
    try {
      decoded = DecodeShaped(text, shape);
    } catch (const std::exception& e) {
      Fail(errors.decode_error, e);
    }
    if (decoded) target = std::move(*decoded);
    return;
  }
  // Taken before load runs. Say it is 4 and a notice raises it to 5 during the load: the result is
  // stored under 4, while later readers ask for 5 and load afresh.
  const std::string generation = std::to_string(Generation(project, table).load(std::memory_order_acquire));
  ReadShaped(records_, {project, table, generation, field}, target, shape, errors, load);
}

void RecordCache::Forget(std::string_view project, std::string_view table, std::vector<std::string> ids,
                         const std::string& notice_id) {
  if (ids.empty()) return;
  const std::string generation = std::to_string(Generation(project, table).load(std::memory_order_acquire));
  for (const auto& id : ids) records_.Remove({project, table, generation, id});
  if (!notices_) return Delete(ctx::Context(), *sources_.redis, project, table, std::move(ids));
  // The HDEL and the notice in one round trip (notices are followed over a single node only).
  try {
    redisdb::Pipeline p = sources_.redis->Pipeline();
    // HDEL is queued ahead of PUBLISH, so an instance that hears the notice does not find the
    // deleted text still in Redis and keep it again.
    p.HDel(naming::CacheHash(project, table), std::move(ids));
    p.Do({"PUBLISH", std::string(kChangeNoticesChannel), NoticeText(project, kRecordKind, notice_id)});
    p.Exec();
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("删除缓存数据错误, %v", e));
  }
}

void RecordCache::TriggerDelete(const ctx::Context&, std::string_view project, std::string_view table,
                                const json::value& id) {
  std::string field = IdText(id);
  // Built before field is moved into the call below.
  std::string notice_id = std::string(table) + kRecordNoticeSeparator + field;
  Forget(project, table, {std::move(field)}, notice_id);
}

void RecordCache::TriggerDeleteMany(const ctx::Context&, std::string_view project, std::string_view table,
                                    const std::vector<std::string>& ids) {
  Forget(project, table, ids, std::string(table));
}

void RecordCache::FollowNotices(const std::shared_ptr<ChangeNotices>& notices) {
  if (!notices) return;
  notices_ = notices;
  // The follower keeps neither the cache nor its counters alive: once the cache is gone, lock()
  // gives null and a late notice does nothing.
  const std::weak_ptr<Generations> held = generations_;
  notices->Follow([held](std::string_view project, std::string_view kind, std::string_view id) {
    const auto generations = held.lock();
    if (!generations) return;
    if (project.empty() || kind.empty()) {  // everything may have changed
      for (auto& g : *generations) g.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
    if (kind != kRecordKind) return;
    // An id of "t1", separator, "r2" is cut to "t1"; a bare "t1" has no separator, so find gives
    // npos and substr keeps it whole.
    const std::string_view table = id.substr(0, id.find(kRecordNoticeSeparator));
    (*generations)[Slot(project, table, kSlots)].fetch_add(1, std::memory_order_acq_rel);
  });
}

}  // namespace cache
