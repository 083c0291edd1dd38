// The dynamic user record type: its columns in order, the migration of "user" on every
// engine, and a record filled from a document.
#include <gtest/gtest.h>

#include <set>

#include "core/user/store/store_dynamic.h"
#include "core/user/store/store_test_support.h"

namespace user {
namespace {

using testing::CodeOf;
using testing::Doc;

// Fixture over the shared store test base. It saves table models as documents, so a test grows the
// dynamic type the way a project does, by adding models and then asking for the type again.
class DynamicTypeTest : public testing::UserStoreTest {
 protected:
  // The id and title are spliced into the JSON text unescaped, so neither may hold a quote or a
  // backslash. Each model saved here lists "dataAuth" as its one function.
  void AddDeptTable(const std::string& id, const std::string& title) {
    Save(entity::TableSchema(), R"({"id":")" + id + R"(","title":")" + title + R"(","function":["dataAuth"]})");
  }
  // Each call builds a new UserType with its own DeptTables, so an assertion never relies on what
  // an earlier instance held.
  store::UserType Type() const { return store::UserType(client_, store::NewDeptTables(client_)); }
  static std::vector<std::string> Names(const entity::TableDesc& t) {
    std::vector<std::string> out;
    for (const auto& c : t.columns) out.push_back(c.name);
    return out;
  }
};

TEST_P(DynamicTypeTest, FixedColumnsInOrderAndTheMigration) {
  client_->CreateDB(project_);
  const entity::TableDesc fixed = Type().UserStruct(c_, project_);
  const std::vector<std::string> names = Names(fixed);
  // The base for the later counts: 38 fixed columns, 40 once two department-type tables exist, 39
  // for a document that names one.
  ASSERT_EQ(names.size(), 38u);
  EXPECT_EQ(names.front(), "id");
  EXPECT_EQ(names[2], "name");
  EXPECT_EQ(names[22], "isSuper");
  EXPECT_EQ(names[31], "createTime");
  EXPECT_EQ(names.back(), "errorLoginTimeouttimeAdmin");
  EXPECT_TRUE(fixed.columns[0].primary_key);

  AddDeptTable("team", "班组");
  AddDeptTable("org", "机构");
  Type().ChangeUserStruct(c_, project_);
  const entity::TableDesc full = Type().UserStruct(c_, project_);
  ASSERT_EQ(full.columns.size(), 40u);
  // The tables come first, in the order the models are listed, each commented with its title.
  std::set<std::string> firsts{full.columns[0].name + "/" + full.columns[0].comment,
                               full.columns[1].name + "/" + full.columns[1].comment};
  // Compared as a set, so the test passes whichever of the two models is listed first.
  EXPECT_EQ(firsts, (std::set<std::string>{"team/班组", "org/机构"}));
  // The migrated table takes a row with the new columns.
  std::vector<db::Record> rows(1);
  rows[0].row.Set("id", std::string("u1"));
  rows[0].row.Set("name", std::string("n"));
  rows[0].row.Set("password", std::string("$argon2id$x"));
  // A department-type column is text: it takes the JSON text of an id array, not an array value.
  rows[0].row.Set("team", std::string(R"(["t1"])"));
  client_->Create(c_, project_, "user", &rows);
  EXPECT_EQ(CountRows("user", {{"team", R"(["t1"])"}}), 1);
  Type().ChangeUserStruct(c_, project_);  // again: nothing to add

  // The id breaks the column-name rule twice, with a leading digit and a "-". Saving the model
  // succeeds; the 400 is expected from the migration.
  AddDeptTable("1bad-id", "坏表");
  EXPECT_EQ(CodeOf([&] { Type().ChangeUserStruct(c_, project_); }), 400);
}

TEST_P(DynamicTypeTest, RecordFromADocument) {
  client_->CreateDB(project_);
  AddDeptTable("team", "班组");
  AddDeptTable("org", "机构");
  struct Case {
    const char* name;
    const char* doc;
    int64_t code;  // 0: built; -1: a value of another kind
  };
  const Case cases[] = {
      {"plain", R"({"id":"u1","name":"n","isSuper":true,"org":["o1"],"extra":{"a":1}})", 0},
      {"expiry kind follows the document", R"({"id":"u1","expireUse":2.5})", 0},
      {"an object member becomes its JSON text", R"({"dataSetting":{"a":1}})", 0},
      {"time that does not parse", R"({"pwdTimeouttime":"soon"})", 120050006},
      {"time that parses but is no RFC 3339 text", R"({"pwdTimeouttime":"2024-01-02 03:04:05"})", -1},
      {"flag of another kind", R"({"isSuper":"yes"})", -1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(CodeOf([&] { Type().GetUserStructData(c_, project_, Doc(tc.doc)); }), tc.code);
  }
  // The checks below pick cases[0] and cases[1] by position, so new cases belong after those two.
  const auto built = Type().GetUserStructData(c_, project_, Doc(cases[0].doc));
  EXPECT_EQ(Names(built.type).front(), "org") << "only the tables the document names";
  // 38 fixed columns plus "org"; the "team" model exists too but adds nothing, as the document
  // does not name it.
  EXPECT_EQ(built.type.columns.size(), 39u);
  EXPECT_EQ(built.row.Get("isSuper"), entity::Value(true));
  EXPECT_EQ(built.row.Text("org"), R"(["o1"])");
  EXPECT_EQ(built.row.Text("extra"), R"({"a":1})");
  // A document without expireUse gets an integer zero, while the 2.5 of the next document gives a
  // floating-point value in the same column.
  EXPECT_EQ(built.row.Get("expireUse"), entity::Value(int64_t{0}));
  const auto real = Type().GetUserStructData(c_, project_, Doc(cases[1].doc));
  EXPECT_EQ(real.row.Get("expireUse"), entity::Value(2.5));
}

INSTANTIATE_TEST_SUITE_P(Engines, DynamicTypeTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace user
