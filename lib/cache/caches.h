// Every cache of the process, built once over the same sources, and the record reads of
// the template expressions answered through them.
#pragma once

#include <memory>

#include "lib/cache/document_cache.h"
#include "lib/cache/flow_cache.h"
#include "lib/cache/record_cache.h"
#include "lib/cache/settings_cache.h"
#include "lib/cache/system_variable_cache.h"
#include "lib/cache/table_cache.h"
#include "lib/cache/tag_cache.h"
#include "lib/cache/user_cache.h"
#include "lib/expr/context.h"

namespace cache {

struct Caches {
  explicit Caches(const Sources& sources);
  // With the user and department caches given (built over a source of their own), every
  // other cache over `sources`: a data acquisition that resolves the people its records
  // name through those two caches is then the source of the others.
  Caches(std::shared_ptr<UserCache> users, std::shared_ptr<DeptCache> departments, const Sources& sources);

  std::shared_ptr<RecordCache> records;
  std::shared_ptr<UserCache> users;
  std::shared_ptr<DeptCache> departments;
  std::shared_ptr<RoleCache> roles;
  std::shared_ptr<TableCache> tables;
  std::shared_ptr<FlowCache> flows;
  std::shared_ptr<TagCache> tags;
  std::shared_ptr<SettingsCache> settings;
  std::shared_ptr<SystemVariableCache> system_variables;
};

// Documents answered as copies; failures carry the cache's message.
class ExprRecords : public expr::Records {
 public:
  explicit ExprRecords(std::shared_ptr<Caches> caches) : caches_(std::move(caches)) {}

  json::value Table(const ctx::Context& c, std::string_view project, std::string_view id) override;
  json::value Department(const ctx::Context& c, std::string_view project, std::string_view id) override;
  json::value User(const ctx::Context& c, std::string_view project, std::string_view id) override;
  json::value TableRecord(const ctx::Context& c, std::string_view project, std::string_view table,
                          std::string_view id) override;
  json::value SystemVariableValue(const ctx::Context& c, std::string_view project, std::string_view id) override;

 private:
  std::shared_ptr<Caches> caches_;
};

}  // namespace cache
