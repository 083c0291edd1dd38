#include "lib/entity/related_once.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/entity/from_columns.h"
#include "lib/entity/kind_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/entity/schema.h"
#include "lib/json/json.h"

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

// The related rows of a page read apart: rows named by their relation columns, each once.
PageRelated ApartFrom(std::vector<Row>& page) {
  PageRelated related;
  related["user"];
  related["dashboard"];
  for (Row& row : page) {
    for (auto& [relation, rows] : row.related) {
      if (rows.empty() || !related.contains(relation)) continue;
      related[relation].try_emplace(rows.front().Text("id"), rows.front());
    }
    row.related.clear();
  }
  return related;
}

// With the related rows apart, the documents and their texts are those of the rows with the
// related rows they name put on them, whether converted before or not; the rows stay bare.
TEST(RelatedOnceTest, ApartDocumentsAndTextsAreTheWholeConversions) {
  std::vector<Row> whole = {Version("1", "u1", "d1"), Version("2", "u2", "d1"), Version("3", "u1", "d2"),
                            Version("4", "", ""),     Version("5", "x", "x"),   Version("6", "u2", "")};
  std::vector<Row> page = whole;
  PageRelated related = ApartFrom(page);
  related["user"].erase("u2");  // named but not read: the row keeps its bare column
  whole[1].related.erase("user");
  whole[5].related.erase("user");
  Row odd = Version("7", "u1", "d1");  // a row with related rows of its own takes the whole conversion
  odd.related.erase("dashboard");
  page.push_back(odd);
  whole.push_back(odd);
  whole.back().SetRelated("dashboard", related["dashboard"].at("d1"));

  RelatedOnce docs(DashboardDraftSchema()), texts(DashboardDraftSchema());
  for (size_t i = 0; i < page.size(); ++i) {
    SCOPED_TRACE(page[i].Text("id"));
    const Row before = page[i];
    const json::object want = DashboardDraftSchema().FromEntity(whole[i]);
    EXPECT_EQ(docs.Document(page[i], related), want);
    std::string text = "[";
    texts.AppendText(text, page[i], related);
    EXPECT_EQ(text, "[" + ::json::Marshal(want));
    EXPECT_EQ(page[i], before);
  }
}

// Rows read flat write the same texts, whether their related rows' texts come from their
// columns, from a document made before, or (a related row with columns of its own) from the
// whole conversion.
TEST(RelatedOnceTest, FlatRowsTextsAreTheWholeConversions) {
  std::vector<Row> whole = {Version("1", "u1", "d1"), Version("2", "u2", "d1"), Version("3", "u1", "d2"),
                            Version("4", "", ""), Version("5", "u3", "d2")};
  Row odd_user = Named(UserSchema(), "u3", "carl");
  odd_user.Set("email", std::string("c@example.com"));
  whole[4].SetRelated("user", odd_user);
  std::vector<Row> page = whole;
  const PageRelated related = ApartFrom(page);

  const std::vector<std::string> names = {"versionName", "dashboard", "user", "id"};
  const ColumnPositions at(DashboardDraftSchema(), names);
  RelatedOnce flat(DashboardDraftSchema()), after_documents(DashboardDraftSchema());
  for (size_t i = 0; i < page.size(); ++i) {
    SCOPED_TRACE(page[i].Text("id"));
    std::vector<Value> values;
    for (const auto& name : names) values.push_back(page[i].Get(name));
    const std::string want = ::json::Marshal(DashboardDraftSchema().FromEntity(whole[i]));
    std::string text;
    flat.AppendText(text, at, names, values.data(), related);
    EXPECT_EQ(text, want);
    after_documents.Document(page[i], related);
    text.clear();
    after_documents.AppendText(text, at, names, values.data(), related);
    EXPECT_EQ(text, want);
  }
}

// A related row that does not convert fails the text as the whole conversion does, writes
// nothing, and leaves nothing behind for the next row naming it.
TEST(RelatedOnceTest, ApartFailuresAreWordedAsForOneRow) {
  std::vector<Row> page = {Version("1", "u1", "d1"), Version("2", "u1", "d2")};
  page[0].related["user"].front().Set("permission", std::string("[not json"));
  const std::string want = ErrorOf([&] { DashboardDraftSchema().FromEntity(page[0]); });
  ASSERT_FALSE(want.empty());
  const PageRelated related = ApartFrom(page);

  RelatedOnce convert(DashboardDraftSchema());
  for (Row& row : page) {
    std::string text = "[";
    EXPECT_EQ(ErrorOf([&] { convert.AppendText(text, row, related); }), want) << row.Text("id");
    EXPECT_EQ(text, "[");
    EXPECT_EQ(ErrorOf([&] { convert.Document(row, related); }), want) << row.Text("id");
  }
}

}  // namespace
}  // namespace entity
