/*
 * Builds the set of caches and answers the record reads of template expressions from it. Both
 * constructors end in one initializer list. ExprRecords looks up the matching cache on each call
 * and returns a value the caller owns.
 */
#include "lib/cache/caches.h"

namespace cache {

Caches::Caches(const Sources& sources)
    : Caches(std::make_shared<UserCache>(sources), std::make_shared<DeptCache>(sources), sources) {}

// Members are initialized in the order the struct declares them, not in the order listed here.
// `tables` and `records` must stay declared before `tags`, or TagCache would be handed pointers
// not yet constructed.
Caches::Caches(std::shared_ptr<UserCache> users, std::shared_ptr<DeptCache> departments, const Sources& sources)
    : records(std::make_shared<RecordCache>(sources)),
      users(std::move(users)),
      departments(std::move(departments)),
      roles(std::make_shared<RoleCache>(sources)),
      tables(std::make_shared<TableCache>(sources)),
      flows(std::make_shared<FlowCache>(sources)),
      tags(std::make_shared<TagCache>(sources, tables, records)),
      settings(std::make_shared<SettingsCache>(sources)),
      system_variables(std::make_shared<SystemVariableCache>(sources)) {}

json::value ExprRecords::Table(const ctx::Context& c, std::string_view project, std::string_view id) {
  json::value table;
  caches_->tables->Get(c, project, id, table);
  return table;
}

json::value ExprRecords::Department(const ctx::Context& c, std::string_view project, std::string_view id) {
  return *caches_->departments->Get(c, project, id);
}

json::value ExprRecords::User(const ctx::Context& c, std::string_view project, std::string_view id) {
  return *caches_->users->Get(c, project, id);
}

json::value ExprRecords::TableRecord(const ctx::Context& c, std::string_view project, std::string_view table,
                                     std::string_view id) {
  json::value record;
  caches_->records->Get(c, project, table, json::string(id), record);
  return record;
}

json::value ExprRecords::SystemVariableValue(const ctx::Context& c, std::string_view project, std::string_view id) {
  // Held in a local because `value` points into the document and must stay valid until it is
  // copied out.
  Document variable = caches_->system_variables->Get(c, project, id);
  const json::value* value = variable->if_contains("value");
  // A variable without "value" answers JSON null.
  return value ? *value : json::value();
}

}  // namespace cache
