// The data acquisition's model writes on each engine: a model created with its tables and
// links under the model id rules, and a model deleted with its links, per-asset rows,
// dashboards, the references to them and its role entries, its record table kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/model/store/store_relations.h"
#include "core/model/write/logic_write_test_support.h"
#include "lib/errors/errors.h"
#include "lib/testing/pattern.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;

// The codes along an error's chain of causes.
std::vector<int64_t> CodesAlong(std::exception_ptr err) {
  // Walks from the outermost error inwards, so `front()` is the code the caller sees. A response
  // error adds its code and leads to its cause, any other exception adds nothing and is unwrapped,
  // and the loop ends when no cause is left.
  std::vector<int64_t> codes;
  while (err) {
    try {
      std::rethrow_exception(err);
    } catch (const errors::ResponseError& e) {
      codes.push_back(e.code());
      err = e.err();
    } catch (const std::exception& e) {
      err = errors::Unwrap(e);
    }
  }
  return codes;
}

// Post goes through the logic under test, while Put and Rows talk to the database client directly,
// so fixtures and checks do not depend on the code being checked.
class AcquisitionWritesTest : public testing::LogicWriteTest {
 protected:
  // Project set-up makes the link and per-asset tables.
  void SetUp() override {
    LogicWriteTest::SetUp();
    // The base set-up can end without a client, and then there is nothing to create tables on.
    if (!client_) return;
    for (const auto* kind : {&entity::TableDashboard(), &entity::TableRelations(), &entity::TableRecord()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
  }

  void Post(std::string_view doc) { logic_->AcquisitionCreate(c_, project_, Doc(doc)); }

  void Put(const entity::Schema& kind, std::string_view table, const json::object& columns) {
    // Tables such as "role" and "dashboard" are not made by SetUp, so the table is brought up
    // before the row goes in.
    client_->UpdateTable(c_, project_, table, kind.Table());
    entity::Row row = kind.NewRow();
    // Text goes in unchanged and any other value as its JSON text. An object with "did" therefore
    // lands in the column as text, the form the deletion's pattern searches.
    for (const auto& [k, v] : columns) row.Set(k, v.is_string() ? std::string(v.get_string()) : json::Marshal(v));
    std::vector<db::Record> records{db::Record{row, &kind.Table()}};
    client_->Create(c_, project_, table, &records);
  }

  // The default empty filter reads the whole table.
  std::vector<entity::Row> Rows(const entity::Schema& kind, std::string_view table, json::object filter = {}) {
    db::QueryOption q;
    q.filter = std::move(filter);
    db::Holder h;
    h.type = &kind.Table();
    client_->FindMany(c_, project_, table, q, &h);
    return std::move(h.rows);
  }
};

TEST_P(AcquisitionWritesTest, PostCreatesTheModelWithItsTablesAndLinks) {
  // "m0" is never created here: the parent relation comes from the "relate" entry of the schema
  // alone.
  Post(R"({"id": "m1", "title": "泵", "catalog": {"id": "c1"}, "dashboard": [{"id": "d1"}],
    "schema": {"properties": {"a": {"type": "string"}, "up": {"type": "object", "relate": {"id": "m0"}}}}})");
  EXPECT_EQ(RowText("m1", "creator"), "root");
  EXPECT_EQ(RowText("m1", "catalog"), "c1");
  EXPECT_TRUE(ColumnKinds("m1").contains("a"));
  // Without a feature list the per-asset table is not widened.
  Post(R"({"id": "m3", "title": "丙", "device": {}})");
  EXPECT_FALSE(ColumnKinds("table_record").contains("device"));
  const auto links = Rows(entity::TableDashboard(), "table_dashboard", {{"tableId", "m1"}});
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Text("dashboardId"), "d1");
  ASSERT_EQ(store_->relations().GetParentTable(c_, project_, "m1"), std::vector<std::string>{"m0"});

  // No id is given, so one is generated; the row has to be found by its title, and its id is
  // checked to be 24 lowercase hex digits.
  Post(R"({"title": "新", "function": ["device"]})");
  EXPECT_TRUE(ColumnKinds("table_record").contains("device"));
  const auto rows = Rows(entity::TableSchema(), "table", {{"title", "新"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(testing_support::FullMatch(rows[0].Text("id"), "[0-9a-f]{24}"));
}

TEST_P(AcquisitionWritesTest, PostRefusesServiceTablesAndHalfLinks) {
  // Created first so that "m1" in the loop below is a taken id. It is refused with the same code
  // as the service's own table names, while the dotted "a.b" gets a different one.
  Post(R"({"id": "m1", "title": "泵"})");
  for (const char* id : {"user", "role", "table", "m1"}) {
    EXPECT_EQ(CodeOf([&] { Post(std::string(R"({"title": "x", "id": ")") + id + "\"}"); }), 120200028) << id;
  }
  EXPECT_EQ(CodeOf([&] { Post(R"({"title": "x", "id": "a.b"})"); }), 120200024);

  // A dashboard entry without id ends the transaction: the row is not written.
  try {
    // The id itself is acceptable, so the migrations run and the refusal comes from inside the
    // transaction.
    Post(R"({"id": "m2", "title": "y", "dashboard": [{"name": "no id"}]})");
    ADD_FAILURE() << "accepted";
  } catch (const errors::ResponseError& e) {
    const auto codes = CodesAlong(std::current_exception());
    ASSERT_GE(codes.size(), 2u);
    // The write step's code is outermost, and the refusal of the entry lies somewhere beneath it.
    EXPECT_EQ(codes.front(), 120020016);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 120190010), codes.end());
  }
  EXPECT_EQ(RowText("m2", "id"), "<none>");
  // The migrations before it stay.
  EXPECT_TRUE(HasTable("m2"));
}

TEST_P(AcquisitionWritesTest, DeleteRemovesTheModelAndWhatNamesIt) {
  // "m2" is the model that dashboard "d1" belongs to. Its records carry a home dashboard, which
  // the deletion of "m1" has to reset in that model's record table.
  Post(R"({"id": "m2", "title": "画面表", "schema": {"properties": {"dashboard": {"type": "object"}}}})");
  Post(R"({"id": "m1", "title": "泵", "function": [], "dashboard": [{"id": "d1"}],
    "schema": {"properties": {"a": {"type": "string"}, "up": {"type": "object", "relate": {"id": "m0"}}}}})");
  Put(entity::DashboardSchema(), "dashboard", {{"id", "d1"}, {"name", "总览"}, {"table", "m2"}});
  Put(entity::RoleSchema(), "role", {{"id", "r0"}, {"name", "操作员"}, {"dashboard", json::object{{"did", "d1"}}}});
  // The deletion updates the user table too, so it must exist even though no user is needed.
  client_->UpdateTable(c_, project_, "user", entity::UserSchema().Table());
  Put(entity::TableRecord(), "table_record", {{"id", "a1"}, {"tableInfo", "m1"}});
  PutRecord("m2", Doc(R"({"id": "m2", "schema": {"properties": {"dashboard": {"type": "object"}}}})"),
            json::object{{"id", "rec"}, {"dashboard", R"({"did":"d1"})"}});
  // "r1" names "m1" itself and should lose "m1" and "m1.view", while "m10.view" proves that a
  // shared beginning is not enough. "r2" holds just "m1.view" and should be left alone.
  role_edits_->roles = {
      json::object{{"id", "r1"}, {"permission", json::array{"m1", "m1.view", "m9", "m10.view"}}},
      json::object{{"id", "r2"}, {"permission", json::array{"m1.view"}}},
  };

  logic_->AcquisitionDelete(c_, project_, "m1");
  EXPECT_EQ(RowText("m1", "id"), "<none>");
  EXPECT_TRUE(Rows(entity::TableDashboard(), "table_dashboard").empty());
  EXPECT_TRUE(store_->relations().GetParentTable(c_, project_, "m1").empty());
  EXPECT_TRUE(Rows(entity::TableRecord(), "table_record", {{"tableInfo", "m1"}}).empty());
  EXPECT_TRUE(Rows(entity::DashboardSchema(), "dashboard").empty());
  // Both sides are parsed, so spacing in the stored text does not matter.
  EXPECT_EQ(json::Parse(Rows(entity::RoleSchema(), "role")[0].Text("dashboard")), json::Parse(R"({"did":""})"));
  const json::object record =
      GetRecord("m2", Doc(R"({"id": "m2", "schema": {"properties": {"dashboard": {"type": "object"}}}})"), "rec");
  EXPECT_EQ(json::Parse(record.at("dashboard").as_string()), json::Parse(R"({"did":""})"));
  // The record table stays; only the role naming the model itself changes, as the root user.
  EXPECT_TRUE(HasTable("m1"));
  // Exactly one update means that "r2" was not written at all.
  ASSERT_EQ(role_edits_->updates.size(), 1u);
  EXPECT_EQ(role_edits_->updates[0].at("id"), "r1");
  EXPECT_EQ(role_edits_->updates[0].at("doc"), (json::object{{"permission", json::array{"m9", "m10.view"}}}));
  EXPECT_EQ(role_edits_->updates[0].at("type"), "service");
  EXPECT_EQ(role_edits_->updates[0].at("user"), "root");

  // With the row gone, a second deletion ends at the existence check with the not-found code.
  EXPECT_EQ(CodeOf([&] { logic_->AcquisitionDelete(c_, project_, "m1"); }), 100030002);
}

TEST_P(AcquisitionWritesTest, ARefusedRoleChangeFailsTheDeletion) {
  Post(R"({"id": "m1", "title": "泵"})");
  role_edits_->roles = {json::object{{"id", "admin"}, {"permission", json::array{"m1"}}}};
  // The refused update throws inside the role step, which wraps it in the same write code that a
  // failing transaction gets.
  role_edits_->refused_role = "admin";
  EXPECT_EQ(CodeOf([&] { logic_->AcquisitionDelete(c_, project_, "m1"); }), 120020016);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(AcquisitionWritesTest);

}  // namespace
}  // namespace model
