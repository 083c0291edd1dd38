// The cache of table-data records (the assets of a model): process entries under
// (project, table, id), the Redis hash {project}:{table} (field = record id), read
// through `GetData` of the data acquisition on a miss.
//
// Once it follows the change notices (FollowNotices), every drop of a record is announced
// to the other instances in the same round trip as its HDEL, and a notice heard drops the
// process entries of the records it names (those of whole models hashing alike included);
// while the notices' subscription is not current nothing is kept in process.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cache/shaped.h"
#include "lib/cache/sources.h"
#include "lib/context/context.h"

namespace cache {

class ChangeNotices;

// The kind of the change notices that name records: the id is the model's, or the
// model's and the record's joined by kRecordNoticeSeparator.
inline constexpr std::string_view kRecordKind = "record";
inline constexpr char kRecordNoticeSeparator = '\x1f';

class RecordCache {
 public:
  explicit RecordCache(Sources sources);

  // Fills target with the record, read into the shape when one is given. A record id of
  // a kind other than text, number or boolean reads the record of the empty id. Fails
  // with "查询内存数据库错误,%s", "查询接口错误,%s", "更新内存数据库错误,%s",
  // "解序列化工作表记录错误,%s" or "解序列化工作表详情错误,%s".
  void Get(const ctx::Context& c, std::string_view project, std::string_view table, const json::value& id,
           json::value& target, const entity::ValueRecord* shape = nullptr);

  // Forgets the record here and in Redis, and tells the other instances where it follows
  // the notices. Fails with "删除缓存数据错误, %v".
  void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view table, const json::value& id);
  // As TriggerDelete for each of the ids (record ids as text), Redis told in one round
  // trip, the other instances in one notice for the model.
  void TriggerDeleteMany(const ctx::Context& c, std::string_view project, std::string_view table,
                         const std::vector<std::string>& ids);

  // Follows `notices` from now on (once, before the cache is shared).
  void FollowNotices(const std::shared_ptr<ChangeNotices>& notices);

 private:
  // The process entries of a model are keyed under its slot's generation, which a notice
  // moves on: every entry of the models of that slot is dropped at once, and a read that
  // raced the notice stores under the generation it began with, which no reader asks for.
  static constexpr size_t kSlots = 256;
  using Generations = std::array<std::atomic<uint64_t>, kSlots>;
  std::atomic<uint64_t>& Generation(std::string_view project, std::string_view table);
  void Forget(std::string_view project, std::string_view table, std::vector<std::string> ids,
              const std::string& notice_id);

  Sources sources_;
  ProcessTable<ShapedEntry> records_;
  std::shared_ptr<ChangeNotices> notices_;  // null: no notice followed or told
  std::shared_ptr<Generations> generations_ = std::make_shared<Generations>();  // shared with the follower
};

}  // namespace cache
