// The cache of system variables by id ({project}:system_variable), with the by-uid
// entries ({project}:system_variable:uid and a process table by uid) that other code
// fills and that forgetting a variable clears.
#pragma once

#include "lib/cache/document_cache.h"

namespace cache {

class SystemVariableCache : public DocumentCache {
 public:
  explicit SystemVariableCache(Sources sources);

  // Forgets the variable: its process entry, and in one MULTI/EXEC its field in the
  // by-id hash and, when the stored document is readable, its uid's entries (the empty
  // uid for a variable without one). A variable never stored is no error. Fails with
  // "查询数据错误, %v" when Redis cannot be read, "提交删除缓存数据事务错误, %v" when the
  // transaction fails.
  void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view id) override;

  ProcessTable<Document>& by_uid() { return by_uid_; }

 private:
  ProcessTable<Document> by_uid_;
};

}  // namespace cache
