// Every kind at once: its table name, its nil error, and that an empty document and a
// fresh row convert both ways (a default that does not read back would fail here).
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"
#include "lib/entity/round_trip_cases.h"

namespace entity {
namespace {

using kind_test::ErrorOf;

class AllKindsTest : public kind_test::KindTest {};

// The schema is held by reference, which suits the accessors: they return the kind's one Schema,
// so nothing is copied and the reference does not dangle.
struct KindCase {
  const Schema& schema;
  const char* table;
  const char* nil_error;  // "" for kinds without a document
};

// This list is kept by hand, apart from ENTITY_STORED_KINDS, so a kind is covered by the tests
// below only once it has an entry here. Table names may repeat, because several kinds can describe
// one table: UserSchema, UserSchemaNoStruct and VskUserSchema all give "user". The accessors run
// while the array is initialised, before the fixture's SetUp has pinned the zone.
const KindCase kKinds[] = {
    {SettingSchema(), "setting", "setting is nil"},
    {SettingSchemaNoStruct(), "setting", "setting is nil"},
    {SiteSchema(), "site", "site is nil"},
    {ThemeSchema(), "theme", "theme is nil"},
    {I18NSchema(), "i18n", "i18n is nil"},
    {ScriptSettingSchema(), "script_setting", "scriptSetting is nil"},
    {TreeStructSchema(), "tree_struct", "TreeStruct is nil"},
    {SystemVariableSchema(), "system_variable", "systemVariable is nil"},
    {SafeZoneSchema(), "safezone", "safeZone is nil"},
    {OauthAppSchema(), "oauth_app", "oauthApp is nil"},
    {APIPermissionSchema(), "api_permission", "apimermission is nil"},
    {UserSchema(), "user", "user is nil"},
    {UserSchemaNoStruct(), "user", "user is nil"},
    {UserRole(), "user_role", ""},
    {UserDept(), "user_dept", ""},
    {DeptSchema(), "dept", "dept is nil"},
    {DeptSchemaNoStruct(), "dept", "dept is nil"},
    {RoleSchema(), "role", "role is nil"},
    {ProjectSchema(), "project", "项目对象为空"},
    {VskUserSchema(), "user", "用户对象为空"},
    {TableSchema(), "table", "table is nil"},
    {TableDashboard(), "table_dashboard", ""},
    {TableRelations(), "table_relations", ""},
    {TableDataParent(), "table_record_schema", ""},
    {TableDataStatusFocus(), "table_data_focus", ""},
    {TableRecord(), "table_record", ""},
    {Record(), "record", ""},
    {DataRecordSchema(), "data_record", "dataRecord is nil"},
    {DataRecordDeptPermission(), "data_record_dept", ""},
    {DataRecordUserPermission(), "data_record_user", ""},
    {RuleTableSchema(), "rule", "ruleTable is nil"},
    {CatalogSchema(), "catalog", "catalog is nil"},
    {DashboardSchema(), "dashboard", "dashboard is nil"},
    {DashboardStatusFocus(), "dashboard_focus", ""},
    {DashboardDraftSchema(), "dashboard_draft", "dashboardDraft is nil"},
    {LogSchema(), "log", "log is nil"},
    {NodeLog(), "node_log", ""},
    {WarningSchema(), "warning", "warning is nil"},
    {MessageSchema(), "message", "message is nil"},
    {MessageStatus(), "message_user", ""},
    {FlowSchema(), "flow", "flow is nil"},
    {FlowTaskSchema(), "flow_task", "flowTask is nil"},
    {EventSchema(), "event", "event is nil"},
    {EventHandlerSchema(), "event_handler", "eventHandler is nil"},
    {FlowDraft(), "flow_draft", ""},
    {FlowJob(), "flow_job", ""},
    {FlowLog(), "flow_log", ""},
    {FlowTaskUser(), "flow_task_user", ""},
    {FlowTriggerRecord(), "flow_trigger_record", ""},
    {ReportSchema(), "report", "report is nil"},
    {ReportCopySchema(), "report_copy", "reportCopy is nil"},
    {ReportStatusFocus(), "report_focus", ""},
    {BackupSchema(), "backup", "backup is nil"},
    {BackupCycleSchema(), "backup_cycle", "backupCycle is nil"},
    {TaskManagerSchema(), "task_manager", "taskManager is nil"},
    {ArchiveTableDataSettingSchema(), "archive_table_data_setting", "archiveTableDataSettingSchema is nil"},
    {DeleteTableDataSettingSchema(), "delete_table_data_setting", "deleteTableDataSettingSchema is nil"},
    {ArchiveSetting(), "archive_setting", ""},
    {DeleteSetting(), "delete_setting", ""},
    {ComponentSchema(), "component", "component is nil"},
    {MediaLibraryFileChunk(), "media_library_file_chunk", ""},
};

TEST_F(AllKindsTest, NamesNilErrorsAndEmptyConversions) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.table);
    EXPECT_EQ(k.schema.TableName(), k.table);
    const TableDesc& t = k.schema.Table();
    // The next line dereferences the column, so its absence has to end the test here; the kinds
    // after it in the list are then not checked.
    ASSERT_NE(t.FindColumn("id"), nullptr);
    EXPECT_TRUE(t.FindColumn("id")->primary_key);
    for (const auto& idx : t.indexes) {
      // An index refers to its columns by name, so a renamed or misspelt column shows up here.
      for (const auto& c : idx.columns) EXPECT_NE(t.FindColumn(c.name), nullptr) << idx.name << " " << c.name;
    }
    // The remaining checks convert documents, which kinds with an empty nil_error do not have.
    if (!*k.nil_error) continue;
    // ErrorOf gives "" when nothing is thrown, so a kind that accepted a null row would fail this
    // comparison as well as one with another text.
    EXPECT_EQ(ErrorOf([&] { k.schema.FromEntity(nullptr); }), k.nil_error);
    // The two rows differ in origin: this one holds what ToEntity fills in for an empty document,
    // the next one the defaults of NewRow. Both have to be readable by FromEntity.
    EXPECT_EQ(ErrorOf([&] { k.schema.FromEntity(k.schema.ToEntity({})); }), "");
    EXPECT_EQ(ErrorOf([&] { k.schema.FromEntity(k.schema.NewRow()); }), "");
  }
}

TEST_F(AllKindsTest, LinkTablesShareOneShape) {
  for (const auto& k : kKinds) {
    const TableDesc& t = k.schema.Table();
    const Column* id = t.FindColumn("id");
    // An auto-increment id is what marks a link table here; kinds whose id is supplied by the
    // caller are passed over. Giving another kind such an id therefore brings it under all the
    // rules below.
    if (!id->auto_increment) continue;
    SCOPED_TRACE(k.table);
    EXPECT_EQ(id->type, ColumnType::kUint64);
    // Exactly one index is required before indexes[0] is read.
    ASSERT_EQ(t.indexes.size(), 1u);
    EXPECT_TRUE(t.indexes[0].unique);
    EXPECT_EQ(t.indexes[0].name.rfind("ix_", 0), 0u);
    // SQL databases commonly let rows with NULL repeat under a unique index, so a nullable column
    // could admit the same link twice.
    for (const auto& c : t.indexes[0].columns) EXPECT_TRUE(t.FindColumn(c.name)->not_null) << c.name;
  }
}

// The primary key keeps a kind's ids apart: no index of a kind repeats it.
TEST_F(AllKindsTest, NoIndexRepeatsThePrimaryKey) {
  for (const auto& k : kKinds) {
    const TableDesc& t = k.schema.Table();
    // The key is collected in the table's column order and compared with an index as a whole list.
    // With the key {id}, an index on {id} alone fails, while one on {id, status} passes because it
    // holds more than the key.
    std::vector<IndexColumn> key;
    for (const auto& c : t.columns) {
      if (c.primary_key) key.push_back({c.name});
    }
    for (const auto& i : t.indexes) EXPECT_NE(i.columns, key) << k.table << " " << i.name;
  }
}

// Document -> row -> document for every kind with a document: what each kind keeps, fills
// (RFC 3339 times, typed records in full, always-written keys) and drops (times storage
// sets, relations known by id only, keys that never reach the row).
TEST_F(AllKindsTest, RoundTrips) {
  // RoundTrip hands this one key to both ToEntity and FromEntity, so a credential written into the
  // row can be read back out of it.
  const CredentialKey key("round-trip-key");
  for (const auto& c : kind_test::RoundTripCases()) {
    SCOPED_TRACE(c.doc);
    // The result is compared as text, so the order of members counts as well as their values. A
    // deliberate change to a kind's fields needs its expected text in RoundTripCases changed too.
    EXPECT_EQ(kind_test::RoundTrip(c.schema, c.doc, key), c.want);
  }
}

}  // namespace
}  // namespace entity
