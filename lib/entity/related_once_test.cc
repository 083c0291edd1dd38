#include "lib/entity/related_once.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/entity/kind_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/entity/schema.h"

namespace entity {
namespace {

using kind_test::ErrorOf;

Row Named(const Schema& kind, const std::string& id, const std::string& name) {
  Row row;
  row.Set("id", id);
  row.Set(&kind == &TableSchema() ? "title" : "name", name);
  return row;
}

Row Version(const std::string& id, const std::string& user, const std::string& dashboard) {
  Row row = DashboardDraftSchema().NewRow();
  row.Set("id", id);
  row.Set("versionName", "v" + id);
  row.Set("user", user);
  row.Set("dashboard", dashboard);
  if (!user.empty()) row.SetRelated("user", Named(UserSchema(), user, "name of " + user));
  if (!dashboard.empty()) row.SetRelated("dashboard", Named(DashboardSchema(), dashboard, "board " + dashboard));
  return row;
}

// Each document is the one FromEntity makes of the row, whether its related rows were
// converted before under the same id, under another relation of the same id, or not at all;
// the rows keep their related rows.
TEST(RelatedOnceTest, DocumentsAreTheWholeConversions) {
  std::vector<Row> page = {Version("1", "u1", "d1"), Version("2", "u2", "d1"), Version("3", "u1", "d2"),
                           Version("4", "", ""),     Version("5", "x", "x"),   Version("6", "u2", "")};
  page[3].related["user"];  // an empty relation reads as none
  Row node = Version("7", "u1", "d1");
  node.SetRelated("node", Named(UserSchema(), "n", "not a field"));  // not a relation of the kind
  page.push_back(node);

  RelatedOnce convert(DashboardDraftSchema());
  for (Row& row : page) {
    const Row before = row;
    const json::object want = DashboardDraftSchema().FromEntity(row);
    EXPECT_EQ(convert.Document(row), want) << row.Text("id");
    EXPECT_EQ(row, before);
  }
}

// A related row that does not convert fails the row as the whole conversion does, and
// leaves nothing behind for the next row naming it.
TEST(RelatedOnceTest, FailuresAreWordedAsForOneRow) {
  Row bad = Version("1", "u1", "d1");
  Row user = Named(UserSchema(), "u1", "ann");
  user.Set("permission", std::string("[not json"));
  bad.SetRelated("user", user);
  const std::string want = ErrorOf([&] { DashboardDraftSchema().FromEntity(bad); });
  ASSERT_FALSE(want.empty());

  RelatedOnce convert(DashboardDraftSchema());
  EXPECT_EQ(ErrorOf([&] { convert.Document(bad); }), want);
  Row same_user = bad;
  same_user.Set("id", std::string("2"));
  EXPECT_EQ(ErrorOf([&] { convert.Document(same_user); }), want);
  Row good = Version("3", "u1", "d1");
  EXPECT_EQ(convert.Document(good), DashboardDraftSchema().FromEntity(good));
}

}  // namespace
}  // namespace entity
