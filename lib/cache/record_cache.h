// The cache of table-data records (the assets of a model): process entries under
// (project, table, id), the Redis hash {project}:{table} (field = record id), read
// through `GetData` of the data acquisition on a miss.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/cache/shaped.h"
#include "lib/cache/sources.h"
#include "lib/context/context.h"

namespace cache {

class RecordCache {
 public:
  explicit RecordCache(Sources sources);

  // Fills target with the record, read into the shape when one is given. A record id of
  // a kind other than text, number or boolean reads the record of the empty id. Fails
  // with "查询内存数据库错误,%s", "查询接口错误,%s", "更新内存数据库错误,%s",
  // "解序列化工作表记录错误,%s" or "解序列化工作表详情错误,%s".
  void Get(const ctx::Context& c, std::string_view project, std::string_view table, const json::value& id,
           json::value& target, const entity::ValueRecord* shape = nullptr);

  // Forgets the record here and in Redis; other instances keep theirs up to 60 s.
  // Fails with "删除缓存数据错误, %v".
  void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view table, const json::value& id);
  // As TriggerDelete for each of the ids (record ids as text), Redis told in one command.
  void TriggerDeleteMany(const ctx::Context& c, std::string_view project, std::string_view table,
                         const std::vector<std::string>& ids);

 private:
  Sources sources_;
  ProcessTable<ShapedEntry> records_;
};

}  // namespace cache
