// The caches of one document by id: departments, roles and system variables. Process
// entries under (project, id) in the cache's own table, the Redis hash {project}:{kind}
// (field = id), read through `Get` of the data acquisition on a miss and written back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/cache/document.h"
#include "lib/cache/process_table.h"
#include "lib/cache/sources.h"
#include "lib/context/context.h"

namespace cache {

class DocumentCache {
 public:
  // `hash_kind` names the Redis hash ("dept", "role", "system_variable"), `read_kind` the
  // kind asked of the data acquisition ("dept", "role", "systemVariable").
  DocumentCache(Sources sources, std::string hash_kind, std::string read_kind);
  virtual ~DocumentCache() = default;

  // Fails with "查询内存数据库错误,%s", "解析内存数据库数据错误,%s", "查询接口错误,%s" or
  // "更新内存数据库错误,%s". An id no record has is answered (and stored) as the empty
  // document the data acquisition gives for it.
  Document Get(const ctx::Context& c, std::string_view project, std::string_view id);

  // A copy of each document in the order of the ids, duplicates included; the first
  // failure is thrown and no list answered.
  std::vector<json::object> GetByList(const ctx::Context& c, std::string_view project,
                                      const std::vector<std::string>& ids);

  // Forgets the document here and in Redis ("删除缓存数据错误, %v").
  virtual void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view id);

 protected:
  const Sources& sources() const { return sources_; }
  ProcessTable<Document>& documents() { return documents_; }
  const std::string& hash_kind() const { return hash_kind_; }

 private:
  Sources sources_;
  std::string hash_kind_, read_kind_;
  ProcessTable<Document> documents_;
};

class DeptCache : public DocumentCache {
 public:
  explicit DeptCache(Sources sources) : DocumentCache(std::move(sources), "dept", "dept") {}
};

class RoleCache : public DocumentCache {
 public:
  explicit RoleCache(Sources sources) : DocumentCache(std::move(sources), "role", "role") {}
};

}  // namespace cache
