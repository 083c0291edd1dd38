#include "lib/entity/columns_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/entity/from_columns.h"
#include "lib/entity/kind_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/entity/text_seam.h"
#include "lib/json/json.h"

namespace entity {
namespace {

using kind_test::ErrorOf;

const Schema* const kKinds[] = {
#define ENTITY_KIND_ADDRESS(name) &name(),
    ENTITY_STORED_KINDS(ENTITY_KIND_ADDRESS)
#undef ENTITY_KIND_ADDRESS
};

// Values of every type a read can give a column, texts that need escapes among them.
std::vector<Value> SampleValues() {
  return {Value(),
          std::string(),
          std::string("plain"),
          std::string("<a href=\"x\">&\\\n\t</a>"),
          std::string("泵站 \xe2\x80\xa8 \xff bad"),
          std::string("{\"cells\":{}}"),
          std::string("[1,2]"),
          true,
          false,
          int64_t{-42},
          uint64_t{18446744073709551615u},
          2.5,
          1e300,
          std::numeric_limits<double>::quiet_NaN(),
          seam::ParseLocalTime("2024-06-01 08:30:00")};
}

// A read of some of the kind's columns, in some order, one the kind has no field for among
// them now and then.
std::vector<std::string> SomeColumns(const Schema& kind, std::mt19937& random) {
  std::vector<std::string> names;
  for (const Field& f : kind.fields()) {
    if (!f.column.name.empty() && random() % 2 == 0 &&
        std::find(names.begin(), names.end(), f.column.name) == names.end()) {
      names.push_back(f.column.name);
    }
  }
  if (random() % 4 == 0) names.emplace_back("notAField");
  std::shuffle(names.begin(), names.end(), random);
  return names;
}

// The text of `write`, or the fact that it threw.
std::string TextOf(const std::function<void(std::string&)>& write) {
  std::string out;
  const std::string error = ErrorOf([&] { write(out); });
  return error.empty() ? out : "threw";
}

// Whatever the kind and whichever columns were read, the text written from the columns is
// the text of the document the conversion makes: every kind, random reads and values
// (NULLs, escapes, bad UTF-8, NaN, times), members written beforehand in place of the
// row's own or beside them, and rows with a map. Plans that do not write are counted so
// that the reads the pages make are known to take this path.
TEST(ColumnsTextTest, TextsAreTheConversionsTexts) {
  util::timex::Zone::SetLocal(util::timex::Zone::Named("Asia/Shanghai"));
  std::mt19937 random(20261217);
  const std::vector<Value> samples = SampleValues();
  const std::string user_text = R"({"id":"u1","name":"ann"})", empty_text = "{}";
  int written_plans = 0;
  for (const Schema* kind : kKinds) {
    for (int read = 0; read < 30; ++read) {
      const std::vector<std::string> names = SomeColumns(*kind, random);
      const ColumnsText plan(*kind, names);
      if (!plan.Writes()) continue;
      ++written_plans;
      const ColumnPositions at(*kind, names);
      for (int row = 0; row < 8; ++row) {
        std::vector<Value> values;
        for (size_t c = 0; c < names.size(); ++c) values.push_back(samples[random() % samples.size()]);
        std::vector<::json::WrittenMember> written;
        if (row % 2 == 1) written.push_back({"user", &user_text});
        if (row % 4 == 3) written.push_back({"aaa", &empty_text});
        const std::string expected = TextOf([&](std::string& out) {
          ::json::AppendMarshalWith(out, FromColumns(at, values.data()), written);
        });
        EXPECT_EQ(TextOf([&](std::string& out) { plan.Append(out, values.data(), written); }), expected)
            << kind->TableName() << " read " << read << " row " << row;

        const Row map = RowOfColumns(names, values.data());
        std::vector<std::string> in_order;
        for (const auto& column : map.values) in_order.push_back(column.first);
        const ColumnsText by_name(*kind, in_order);
        ASSERT_TRUE(by_name.Writes()) << kind->TableName();
        ASSERT_TRUE(by_name.Fits(map));
        EXPECT_EQ(TextOf([&](std::string& out) { by_name.Append(out, map); }),
                  TextOf([&](std::string& out) { out = ::json::Marshal(kind->FromEntity(map)); }))
            << kind->TableName() << " read " << read << " row " << row << " with a map";
      }
    }
  }
  EXPECT_GT(written_plans, 200);
}

// The reads of the version and dashboard pages take the written path, and the plans stand
// down where a read column needs its document.
TEST(ColumnsTextTest, WhichReadsItWrites) {
  const struct {
    const Schema& kind;
    std::vector<std::string> names;
    bool writes;
  } cases[] = {
      {DashboardDraftSchema(), {"versionName", "dashboard", "user", "id"}, true},
      {DashboardSchema(), {"id", "name"}, true},
      {DashboardSchema(), {"name", "user", "catalog", "site", "table", "focus", "id"}, true},
      {UserSchema(), {"id", "name"}, true},
      {DashboardSchema(), {"id", "settings"}, false},    // JSON
      {DashboardSchema(), {"id", "createTime"}, false},  // a time
      {CatalogSchema(), {"id", "parent"}, false},        // a tree parent
      {OauthAppSchema(), {"id", "clientsecret"}, false},  // a credential
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ColumnsText(tc.kind, tc.names).Writes(), tc.writes) << tc.kind.TableName() << " " << tc.names.size();
  }
}

// A row with a map fits the plan only with exactly its columns and nothing beside them.
TEST(ColumnsTextTest, RowsFitByTheirColumns) {
  const ColumnsText plan(DashboardSchema(), {"id", "name"});
  Row row;
  row.Set("id", std::string("d1"));
  row.Set("name", std::string("pump"));
  EXPECT_TRUE(plan.Fits(row));
  std::string out;
  plan.Append(out, row);
  EXPECT_EQ(out, ::json::Marshal(DashboardSchema().FromEntity(row)));
  Row more = row;
  more.Set("remark", std::string("r"));
  Row related = row;
  related.SetRelated("user", Row());
  Row carried = row;
  carried.carried["tableData"] = 1;
  Row fewer;
  fewer.Set("id", std::string("d1"));
  for (const Row* r : {&more, &related, &carried, &fewer}) EXPECT_FALSE(plan.Fits(*r));
}

}  // namespace
}  // namespace entity
