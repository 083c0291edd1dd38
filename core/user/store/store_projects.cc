// A project's tables: the fixed ones a registration creates, the registration row, and
// the projects that hold users.
#include "core/user/store/store_projects.h"

#include <utility>

#include "core/user/store/store_support.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace user::store {

using namespace support;

Projects::Projects(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

// Works through the client itself, not through a transaction, and belongs before
// RegisterProjectByTx, which inserts into the registration table and needs it in place with its
// current columns.
void Projects::PrepareRegistration(const ctx::Context& c, std::string_view project) {
  for (const entity::Schema* kind : {&entity::SafeZoneSchema(), &entity::ProjectRegistration()}) {
    db_->UpdateTable(c, project, kind->TableName(), kind->Table());
  }
}

// The row is built from a document holding just the project as "id". The insert goes through the
// caller's tx, so the caller decides whether it is committed.
void Projects::RegisterProjectByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project) {
  const auto& registration = entity::ProjectRegistration();
  std::vector<db::Record> rows{{registration.ToEntity(json::object{{"id", project}}), &registration.Table()}};
  tx.Create(c, project, registration.TableName(), &rows);
}

namespace {

// Pairs each table name with its record type. The name is written out instead of being taken from
// the schema because one type can serve two tables: "log" and "log_archive" both use LogSchema.
// The order of the entries is the order InitTable passes on for creation, so a new table's place
// in the list matters.
std::vector<db::TableSpec> ListProjectTables() {
  using namespace entity;
  const std::pair<std::string_view, const Schema*> tables[] = {
      {"catalog", &CatalogSchema()},
      {"component", &ComponentSchema()},
      {"dashboard", &DashboardSchema()},
      {"dashboard_focus", &DashboardStatusFocus()},
      {"dashboard_draft", &DashboardDraftSchema()},
      {"data_record", &DataRecordSchema()},
      {"data_record_dept", &DataRecordDeptPermission()},
      {"data_record_user", &DataRecordUserPermission()},
      {"dept", &DeptSchema()},
      {"log", &LogSchema()},
      {"message", &MessageSchema()},
      {"message_user", &MessageStatus()},
      {"record", &Record()},
      {"role", &RoleSchema()},
      {"setting", &SettingSchema()},
      {"theme", &ThemeSchema()},
      {"user", &UserSchemaNoStruct()},
      {"user_dept", &UserDept()},
      {"user_role", &UserRole()},
      {"style", &StyleSchema()},
      {"resource_type", &ResourceTypeSchema()},
      {"report", &ReportSchema()},
      {"report_focus", &ReportStatusFocus()},
      {"warning", &WarningSchema()},
      {"table_dashboard", &TableDashboard()},
      {"table", &TableSchema()},
      {"node_log", &NodeLog()},
      {"archive_setting", &ArchiveSetting()},
      {"delete_setting", &DeleteSetting()},
      {"rule", &RuleTableSchema()},
      {"site", &SiteSchema()},
      {"table_record_schema", &TableDataParent()},
      {"oauth_app", &OauthAppSchema()},
      {"table_record", &TableRecord()},
      {"table_relations", &TableRelations()},
      {"table_data_focus", &TableDataStatusFocus()},
      {"archive_table_data_setting", &ArchiveTableDataSettingSchema()},
      {"delete_table_data_setting", &DeleteTableDataSettingSchema()},
      {"script_setting", &ScriptSettingSchema()},
      {"system_variable", &SystemVariableSchema()},
      {"log_archive", &LogSchema()},
      {"cron", &CycleConfig()},
      {"flow", &FlowSchema()},
      {"flow_job", &FlowJob()},
      {"flow_log", &FlowLog()},
      {"flow_task", &FlowTaskSchema()},
      {"flow_trigger_record", &FlowTriggerRecord()},
      {"flow_task_user", &FlowTaskUser()},
      {"flow_draft", &FlowDraft()},
      {"media_library_file_chunk", &MediaLibraryFileChunk()},
  };
  std::vector<db::TableSpec> out;
  // Only the address of the schema's table description is stored, so the schema objects must live
  // as long as the list, which ProjectTables keeps for the whole run.
  for (const auto& [table, kind] : tables) out.push_back({table, &kind->Table()});
  return out;
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// C++ guarantees that concurrent first calls build it once.
const std::vector<db::TableSpec>& ProjectTables() {
  static const std::vector<db::TableSpec> tables = ListProjectTables();
  return tables;
}

// The database has to exist before the tables are created in it. The registration's own tables are
// not covered here; PrepareRegistration handles them.
void Projects::InitTable(const ctx::Context& c, std::string_view project) {
  db_->CreateDB(project);
  db_->CreateTables(c, project, ProjectTables());
}

// The empty filter counts every user row, with no condition on their state.
int64_t Projects::CountUsers(const ctx::Context& c, std::string_view project) const {
  return db_->Count(c, project, kUser, {}, &entity::UserSchemaNoStruct().Table());
}

// Joins the answers of two lookups, registrations first and user tables second, without merging
// them. A project found by both is listed twice: p1 registered and p1, p2 with user tables give
// p1, p1, p2.
std::vector<std::string> Projects::ProjectsWithUsers() const {
  std::vector<std::string> out;
  for (const std::string_view table : {entity::ProjectRegistration().TableName(), entity::UserSchemaNoStruct().TableName()}) {
    for (std::string& p : db_->ProjectsHolding(table)) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace user::store
