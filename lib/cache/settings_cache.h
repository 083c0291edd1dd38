// The cache of each project's settings document: a process entry under the project, the
// Redis hash {project}:setting with the one field "setting", read through `Query`
// "setting" of the data acquisition. The settings writer drops the whole hash.
#pragma once

#include <string>
#include <string_view>

#include "lib/cache/document.h"
#include "lib/cache/process_table.h"
#include "lib/cache/sources.h"
#include "lib/context/context.h"

namespace cache {

class SettingsCache {
 public:
  explicit SettingsCache(Sources sources);

  // Fails with "查询内存数据库错误,%s", the reader's own error for a stored text that is
  // not a settings document, "查询接口错误,%s", "序列化数据错误, %v" or
  // "更新内存数据库错误,%s".
  Document Get(const ctx::Context& c, std::string_view project);

  // Forgets the settings here and drops the project's hash; a project without one is no
  // failure. Redis failures are thrown as they came.
  void TriggerDelete(const ctx::Context& c, std::string_view project);

  // The id of the warning kind of that name in the settings' "warning" "warningkind"
  // list; "未找到数据" when none matches with a text id.
  std::string GetByWarnKindName(const ctx::Context& c, std::string_view project, std::string_view name);

 private:
  Sources sources_;
  ProcessTable<Document> settings_;
};

}  // namespace cache
