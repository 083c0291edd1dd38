#include "lib/entity/from_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/entity/kind_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/entity/text_seam.h"
#include "lib/json/json.h"

namespace entity {
namespace {

using kind_test::Doc;
using kind_test::ErrorOf;

// A row with its columns as a flat read gives them: in reverse order of the row's map,
// with a column the kind has no field for in the middle.
struct Flat {
  std::vector<std::string> names;
  std::vector<Value> values;
};
Flat Flattened(const Row& row) {
  Flat out;
  for (auto it = row.values.rbegin(); it != row.values.rend(); ++it) {
    out.names.push_back(it->first);
    out.values.push_back(it->second);
    if (out.names.size() == 2) {
      out.names.emplace_back("notAField");
      out.values.emplace_back(std::string("x"));
    }
  }
  return out;
}

Row With(Row row, std::initializer_list<std::pair<const char*, Value>> columns) {
  for (const auto& [column, value] : columns) row.Set(column, value);
  return row;
}

// The document of a row read flat is the one FromEntity makes of the row, member for member
// and in the same order, or fails with the same text: for columns that are NULL or not read,
// JSON columns good and bad, times, relation ids without their rows, hooks and credentials.
TEST(FromColumnsTest, DocumentsAreTheRowsConversions) {
  util::timex::Zone::SetLocal(util::timex::Zone::Named("Asia/Shanghai"));
  const Value when = seam::ParseLocalTime("2024-06-01 08:30:00");
  const CredentialKey key("page-key");
  const Row board = DashboardSchema().ToEntity(Doc(
      R"({"id":"d1","name":"泵站","data":"{\"cells\":{}}","settings":{"k":[1,2]},"i18nProp":{"en":"pump"},)"
      R"("site":{"id":"s1"},"user":{"id":"u1"},"table":{"id":"m1"},"tableData":{"id":"r1"},"catalog":{"id":"c1"},)"
      R"("isDelete":false,"autosave":true,"applyStyle":""})"));
  Row only_id;
  only_id.Set("id", std::string("d2"));
  const struct {
    const char* name;
    const Schema& kind;
    Row row;
    bool fails = false;
  } cases[] = {
      {"dashboard, every column", DashboardSchema(),
       With(board, {{"createTime", when}, {"modifyTime", when}, {"focus", true}})},
      {"dashboard, its new row", DashboardSchema(), DashboardSchema().NewRow()},
      {"dashboard, only its id read", DashboardSchema(), only_id},
      {"dashboard, NULL texts and relations", DashboardSchema(),
       With(board, {{"name", Value()}, {"user", Value()}, {"site", std::string()}, {"data", Value()}})},
      {"dashboard, settings not JSON", DashboardSchema(), With(board, {{"settings", std::string("{bad")}}), true},
      {"dashboard, i18nProp a list", DashboardSchema(), With(board, {{"i18nProp", std::string("[1]")}}), true},
      {"catalog, parent id always", CatalogSchema(),
       CatalogSchema().ToEntity(Doc(R"({"id":"c1","name":"n","parent":{"id":"c0"},"order":2.5})"))},
      {"catalog, no parent read", CatalogSchema(), With(Row(), {{"id", std::string("c1")}})},
      {"backup, zero times and lists", BackupSchema(), BackupSchema().NewRow()},
      {"backup, list not JSON", BackupSchema(), With(BackupSchema().NewRow(), {{"tableIds", std::string("[")}}), true},
      {"backup cycle, flag never stored", BackupCycleSchema(), With(Row(), {{"id", std::string("b1")}})},
      {"site with theme id", SiteSchema(),
       SiteSchema().ToEntity(Doc(R"({"id":"s1","name":"portal","theme":{"id":"t1"}})"))},
      {"user, hidden password", UserSchema(),
       UserSchema().ToEntity(Doc(R"({"id":"u1","name":"ann","password":"h","settings":{"a":1}})"))},
      {"oauth app, credential", OauthAppSchema(),
       OauthAppSchema().ToEntity(Doc(R"({"id":"o1","name":"app","clientsecret":"s3cret"})"), key)},
      {"oauth app, credential of another form", OauthAppSchema(),
       With(Row(), {{"id", std::string("o1")}, {"clientsecret", std::string("plain")}})},
  };
  for (const auto& tc : cases) {
    const Flat flat = Flattened(tc.row);
    const ColumnPositions at(tc.kind, flat.names);
    std::string whole, from_columns;
    const std::string whole_error = ErrorOf([&] { whole = ::json::MarshalOrdered(tc.kind.FromEntity(tc.row, key)); });
    const std::string flat_error =
        ErrorOf([&] { from_columns = ::json::MarshalOrdered(FromColumns(at, flat.values.data(), key)); });
    EXPECT_EQ(!whole_error.empty(), tc.fails) << tc.name << ": " << whole_error;
    EXPECT_EQ(flat_error, whole_error) << tc.name;
    EXPECT_EQ(from_columns, whole) << tc.name;
  }
}

// Positions are found once per read: the first of equal names counts, as a row map keeps
// it, and a field whose column was not read is NULL.
TEST(FromColumnsTest, PositionsOfTheNamesRead) {
  const std::vector<std::string> names = {"name", "id", "name"};
  const ColumnPositions at(CatalogSchema(), names);
  const auto& fields = CatalogSchema().fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& column = fields[i].column.name;
    const size_t expected = column == "name" ? 0 : column == "id" ? 1 : ColumnPositions::kNone;
    EXPECT_EQ(at.At(i), expected) << fields[i].key;
  }
  const std::vector<Value> values = {std::string("first"), std::string("c1"), std::string("second")};
  EXPECT_EQ(::json::Marshal(FromColumns(at, values.data())), R"({"id":"c1","name":"first","parentId":""})");
}

}  // namespace
}  // namespace entity
