// The table descriptions against real DDL: every kind's table is created on SQLite,
// PostgreSQL and MariaDB, a row of each kind is written and read back to the same
// document, and the unique indexes refuse what they must.
#include <gtest/gtest.h>

#include <set>

#include "lib/db/client_test_support.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"
#include "lib/entity/round_trip_cases.h"
#include "lib/entity/text_seam.h"
#include "lib/util/time_text.h"

namespace entity {
namespace {

namespace json = boost::json;

class KindStorageTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    util::timex::Zone::SetLocal(util::timex::Zone::Named("Asia/Shanghai"));
    if (client_->dialect() != db::Dialect::kSQLite) client_->CreateDB(project_);
  }

  static const CredentialKey& Key() {
    static const CredentialKey key("storage-key");
    return key;
  }

  // The tenant service's kinds live in its own database: its "user" is not a project's.
  static bool ProjectKind(const Schema& s) { return &s == &ProjectSchema() || &s == &VskUserSchema(); }

  void Create(const Schema& s) { client_->CreateTable(c_, project_, s.TableName(), s.Table()); }

  // Fills the times that storage fills on insert (the data-access layer's part).
  static Row Filled(const Schema& s, Row row) {
    for (const auto& col : s.Table().columns) {
      if (col.fill_on_insert && row.IsNull(col.name)) row.Set(col.name, seam::ParseLocalTime("2024-06-01 00:00:00"));
    }
    return row;
  }

  // The document of a row as sorted JSON text, with times as instants: the zone a
  // database shows them in is its own.
  static std::string Comparable(const Schema& s, const Row& row) {
    json::object doc = s.Encode(s.FromEntity(row, Key()));
    for (auto& [key, v] : doc) {
      const Field* f = s.FindField(key);
      if (f && f->type == DocType::kTime && v.is_string() && !v.as_string().empty()) {
        v = util::timex::ParseRFC3339(v.as_string()).Unix();
      }
    }
    return ::json::Marshal(doc);
  }

  Row Write(const Schema& s, Row row) {
    row = Filled(s, std::move(row));
    std::vector<db::Record> records{{std::move(row), &s.Table()}};
    client_->Create(c_, project_, s.TableName(), &records);
    return records[0].row;
  }
};

TEST_P(KindStorageTest, EveryKindCreatesItsTableTwice) {
  const Schema* kinds[] = {
      &SettingSchema(), &SiteSchema(), &ThemeSchema(), &I18NSchema(), &ScriptSettingSchema(), &TreeStructSchema(),
      &SystemVariableSchema(), &SafeZoneSchema(), &OauthAppSchema(), &APIPermissionSchema(), &UserSchema(),
      &UserRole(), &UserDept(), &DeptSchema(), &RoleSchema(), &TableSchema(), &TableDashboard(), &TableRelations(),
      &TableDataParent(), &TableDataStatusFocus(), &TableRecord(), &Record(), &DataRecordSchema(),
      &DataRecordDeptPermission(), &DataRecordUserPermission(), &RuleTableSchema(), &CatalogSchema(),
      &DashboardSchema(), &DashboardStatusFocus(), &DashboardDraftSchema(), &LogSchema(), &NodeLog(),
      &WarningSchema(), &MessageSchema(), &MessageStatus(), &FlowSchema(), &FlowTaskSchema(), &EventSchema(),
      &EventHandlerSchema(), &FlowDraft(), &FlowJob(), &FlowLog(), &FlowTaskUser(), &FlowTriggerRecord(),
      &ReportSchema(), &ReportCopySchema(), &ReportStatusFocus(), &BackupSchema(), &BackupCycleSchema(),
      &TaskManagerSchema(), &ArchiveTableDataSettingSchema(), &DeleteTableDataSettingSchema(), &ArchiveSetting(),
      &DeleteSetting(), &ComponentSchema(), &MediaLibraryFileChunk(),
  };
  for (const Schema* s : kinds) {
    SCOPED_TRACE(std::string(s->TableName()));
    EXPECT_NO_THROW(Create(*s));
    // A second pass finds every column and index in place.
    EXPECT_NO_THROW(client_->UpdateTable(c_, project_, s->TableName(), s->Table()));
  }
}

// What a row keeps through storage: the document of the row as written (the values
// carried beside a row are never stored) equals the document of the row read back.
TEST_P(KindStorageTest, RowsReadBackToTheSameDocument) {
  std::set<std::string_view> created;
  for (const auto& c : kind_test::RoundTripCases()) {
    if (ProjectKind(c.schema)) continue;
    SCOPED_TRACE(c.doc);
    if (created.insert(c.schema.TableName()).second) Create(c.schema);
    Row row = Filled(c.schema, c.schema.ToEntity(kind_test::Doc(c.doc), Key()));
    row.carried.clear();
    row.related.clear();
    Write(c.schema, row);
    Row back;
    ASSERT_TRUE(client_->Find(c_, project_, c.schema.TableName(), row.Get("id"), &back, &c.schema.Table()));
    EXPECT_EQ(Comparable(c.schema, back), Comparable(c.schema, row));
  }
}

TEST_P(KindStorageTest, UniqueIndexesRefuseDuplicates) {
  struct Case {
    const Schema& schema;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {RoleSchema(), R"({"id":"r1","name":"管理员"})", R"({"id":"r2","name":"管理员"})"},
      {SystemVariableSchema(), R"({"id":"v1","name":"n","uid":"001"})", R"({"id":"v2","name":"n","uid":"001"})"},
  };
  for (const auto& c : cases) {
    Create(c.schema);
    Write(c.schema, c.schema.ToEntity(kind_test::Doc(c.first), Key()));
    EXPECT_ANY_THROW(Write(c.schema, c.schema.ToEntity(kind_test::Doc(c.second), Key()))) << c.second;
  }
  // Two variables may share a name.
  EXPECT_NO_THROW(Write(SystemVariableSchema(), SystemVariableSchema().ToEntity(kind_test::Doc(R"({"id":"v3","name":"n","uid":"002"})"))));

  Create(UserRole());
  Row link = UserRole().NewRow();
  link.Set("userId", std::string("u1"));
  link.Set("roleId", std::string("r1"));
  Row written = Write(UserRole(), link);
  EXPECT_FALSE(written.IsNull("id"));  // the database assigns the id
  EXPECT_ANY_THROW(Write(UserRole(), link));
  link.Set("roleId", std::string("r2"));
  EXPECT_NO_THROW(Write(UserRole(), link));
}

DB_INSTANTIATE_ON_EVERY_ENGINE(KindStorageTest);

}  // namespace
}  // namespace entity
