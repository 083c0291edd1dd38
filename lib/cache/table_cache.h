// The cache of model (table) definitions: process entries under (project, id), the Redis
// hash {project}:table (field = model id), read through `Get` "table" of the data
// acquisition. Readers name the shape they want the definition in.
#pragma once

#include <string_view>

#include "lib/cache/shaped.h"
#include "lib/cache/sources.h"
#include "lib/context/context.h"

namespace cache {

class TableCache {
 public:
  explicit TableCache(Sources sources);

  // Fills target with the definition. A stored "null" is read again. Fails with
  // "查询内存数据库错误,%s", "查询接口错误,%s", "更新内存数据库错误,%s" or
  // "解序列化工作表详情错误,%s".
  void Get(const ctx::Context& c, std::string_view project, std::string_view id, json::value& target,
           const entity::ValueRecord* shape = nullptr);

  // "删除缓存数据错误, %v".
  void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view id);

 private:
  Sources sources_;
  ProcessTable<ShapedEntry> tables_;
};

}  // namespace cache
