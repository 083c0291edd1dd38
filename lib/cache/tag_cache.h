// The effective definitions of data points, built from the model definition (through
// the table cache) and the asset's record (through the record cache) and kept in process
// under (project, table, record, tag) for 60 seconds from their build: a tag read on every
// incoming value still takes up a changed unit or limit within a minute.
#pragma once

#include <memory>
#include <string_view>

#include "lib/cache/document.h"
#include "lib/cache/process_table.h"
#include "lib/cache/record_cache.h"
#include "lib/cache/table_cache.h"

namespace cache {

class TagCache {
 public:
  TagCache(Sources sources, std::shared_ptr<TableCache> tables, std::shared_ptr<RecordCache> records);

  // The tag as an `entity::Tag` object. Fails with "按类型查询事件错误,%s" around
  // "工作表:%s 记录:%s 中未找到tag:%s" (neither defines it) or "... 错误详情 %s" (the
  // record could not be read).
  Document FindLocalCache(const ctx::Context& c, std::string_view project, std::string_view table,
                          const json::value& record_id, std::string_view tag);

 private:
  json::object Build(const ctx::Context& c, std::string_view project, std::string_view table,
                     const json::value& record_id, std::string_view tag);

  std::shared_ptr<TableCache> tables_;
  std::shared_ptr<RecordCache> records_;
  ProcessTable<Document> tags_;
};

}  // namespace cache
