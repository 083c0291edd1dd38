// The tree walks over real department, catalog and model record tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/dept/logic.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"

namespace dept::logic {
namespace {

using Ids = std::vector<std::string>;

// The smallest table a model walk needs: an id, and the text column "up" that holds the relation.
entity::TableDesc OrgTable() {
  entity::TableDesc d;
  d.name = "org";
  entity::Column id, up;
  id.name = "id";
  id.type = entity::ColumnType::kText;
  id.size = 64;
  id.primary_key = true;
  up.name = "up";
  up.type = entity::ColumnType::kText;
  d.columns = {id, up};
  return d;
}

// Puts the given definition under the property "up" of model "org", so each case varies just that
// field. "name" is a string property and so never qualifies as a relation.
json::object Model(const std::string& field_json) {
  return json::Parse(R"({"id":"org","schema":{"properties":{"name":{"type":"string"},"up":)" + field_json + "}}}")
      .as_object();
}

class WalksTest : public db::testing::EngineTest {
 protected:
  // Without a client there is no database to create, so the set-up ends early.
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    client_->CreateDB(project_);
  }

  // Saves one row for each id and parent pair; the id doubles as the name. An empty parent makes a
  // root.
  void Parents(const entity::Schema& kind, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<db::Record> records;
    for (const auto& [id, parent] : rows) {
      entity::Row row = kind.NewRow();
      row.Set("id", id);
      row.Set("name", id);
      row.Set("parent", parent);
      records.push_back({std::move(row), &kind.Table()});
    }
    client_->Save(c_, project_, kind.TableName(), &records);
  }

  void Orgs(const std::vector<std::pair<std::string, std::string>>& rows) {
    // Static because every record keeps a pointer to the description.
    static const entity::TableDesc desc = OrgTable();
    std::vector<db::Record> records;
    for (const auto& [id, up] : rows) {
      entity::Row row;
      row.Set("id", id);
      row.Set("up", up);
      records.push_back({std::move(row), &desc});
    }
    client_->Save(c_, project_, "org", &records);
  }

  // Gives ids.size() for an id that is not there, so a check that the result is below the size is
  // a check for presence.
  static size_t At(const Ids& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  }
};

TEST_P(WalksTest, DepartmentsExpandDepthFirstEachOnce) {
  // Two separate shapes: a with children b and d, and c below b; then x1 and y1, which are each
  // other's parent.
  Parents(entity::DeptSchema(), {{"a", ""}, {"b", "a"}, {"c", "b"}, {"d", "a"}, {"x1", "y1"}, {"y1", "x1"}});

  Ids tree = RecursionFindAssetByDept(c_, project_, *client_, {"a"});
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree[0], "a");
  // The order of the siblings b and d is left open: a, b, c, d and a, d, b, c both pass, as long
  // as c comes right after b.
  EXPECT_EQ(At(tree, "c"), At(tree, "b") + 1) << "a child's subtree follows it at once";
  EXPECT_LT(At(tree, "d"), tree.size());

  // c is given and also lies below a. It keeps its given place and is not added again, so the
  // answer is c, a and then b and d: four ids.
  Ids given_twice = RecursionFindAssetByDept(c_, project_, *client_, {"c", "a"});
  ASSERT_EQ(given_twice.size(), 4u);
  EXPECT_EQ(Ids(given_twice.begin(), given_twice.begin() + 2), (Ids{"c", "a"}));
  EXPECT_EQ(std::count(given_twice.begin(), given_twice.end(), "c"), 1);

  EXPECT_EQ(RecursionFindAssetByDept(c_, project_, *client_, {"x1"}), (Ids{"x1", "y1"})) << "a stored loop ends";
  EXPECT_EQ(RecursionFindAssetByDept(c_, project_, *client_, {"zz"}), (Ids{"zz"}));
  EXPECT_EQ(RecursionFindAssetByDept(c_, project_, *client_, {}), Ids{});
  EXPECT_EQ(RecursionFindAssetByDept(c_, project_, *client_, {"c", "c"}), (Ids{"c", "c"})) << "given ids stay";
}

TEST_P(WalksTest, CatalogsAndMissingTables) {
  // No department is saved in this test, so the walk starts from an id with nothing stored behind
  // it.
  EXPECT_EQ(RecursionFindAssetByDept(c_, project_, *client_, {"a"}), (Ids{"a"})) << "no dept table reads as empty";
  Parents(entity::CatalogSchema(), {{"k1", ""}, {"k2", "k1"}, {"k3", ""}});
  EXPECT_EQ(RecursionFindCatalogByID(c_, project_, *client_, "k1"), (Ids{"k1", "k2"}));
  EXPECT_EQ(RecursionFindCatalogByID(c_, project_, *client_, "k3"), (Ids{"k3"}));

  // The first call has a known table but another key, the second the right key but another table.
  // Either mismatch alone must leave the list untouched.
  Ids checked{"k1"};
  RecursionFindOps(c_, &checked, "k1", *client_, "parentId", project_, "catalog");
  RecursionFindOps(c_, &checked, "k1", *client_, "parent", project_, "table");
  EXPECT_EQ(checked, (Ids{"k1"})) << "only the parent column of dept and catalog is walked";
}

TEST_P(WalksTest, ModelRecordsWalkTheirSelfReferringField) {
  // r2 names r1 in its stored relation text, r3 names a longer id that contains r1.
  Orgs({{"r1", ""}, {"r2", R"({"id":"r1"})"}, {"r3", R"(["r1x"])"}, {"r1x", ""}, {"r4", R"({"id":"r9"})"}});
  // The size counts the given ids too: r1, r2 and r3 make 3, a field that is no self relation
  // leaves 1, and the empty id plus all five records makes 6.
  const struct {
    const char* name;
    std::string field;
    Ids given;
    size_t size;  // of the answer; the given ids first
  } cases[] = {
      {"relateTo the model itself", R"({"type":"object","relateTo":"org"})", {"r1"}, 3},
      {"relate id without relateTo", R"({"type":"array","relate":{"id":"org"}})", {"r1"}, 3},
      {"relateTo another model wins over relate", R"({"type":"array","relateTo":"x","relate":{"id":"org"}})",
       {"r1"}, 1},
      {"a field of another type", R"({"type":"string","relateTo":"org"})", {"r1"}, 1},
      {"an empty id matches every record", R"({"type":"object","relateTo":"org"})", {""}, 6},
  };
  for (const auto& tc : cases) {
    Ids got = RecursionFindAssetByDeptTable(c_, project_, *client_, tc.given, Model(tc.field));
    EXPECT_EQ(got.size(), tc.size) << tc.name;
    // The given ids must come first and in their order.
    EXPECT_TRUE(std::equal(tc.given.begin(), tc.given.end(), got.begin())) << tc.name;
  }
  // The table above checks only sizes; this names the two records that must be among the three.
  Ids below_r1 = RecursionFindAssetByDeptTable(c_, project_, *client_, {"r1"},
                                               Model(R"({"type":"object","relateTo":"org"})"));
  EXPECT_LT(At(below_r1, "r2"), below_r1.size());
  EXPECT_LT(At(below_r1, "r3"), below_r1.size());
  // A model without a schema has no relation field, which is an empty name and not an error.
  EXPECT_EQ(SelfRelationField(json::Parse(R"({"id":"org"})").as_object()), "");
}

// Each test runs on both engines, as the pattern filter and the read of an absent table have to
// give the same answer on SQLite and PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, WalksTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace dept::logic
