// Reads on every engine over the device fixture: the same query options return the same
// rows on SQLite, PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include "lib/db/client_test_support.h"
#include "lib/db/fixture_test_support.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"

namespace db::testing {
namespace {

class Reads : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    LoadDevices(*client_, project_);
  }

  std::vector<entity::Row> Read(const char* query, int64_t* count = nullptr, const entity::TableDesc* type = nullptr) {
    Holder h;
    h.type = type;
    int64_t n = client_->FindFilter(c_, project_, "device", QueryOption::FromJson(json::Parse(query)), &h);
    if (count) *count = n;
    return h.rows;
  }

  std::string Ids(const char* query) {
    std::string out;
    for (const auto& r : Read(query)) out += (out.empty() ? "" : ",") + r.Text("id");
    return out;
  }
};

// A readable text of any column value, so that engines that type a value differently
// (an integer count, a double maximum) compare equal.
std::string ValueText(const entity::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  if (auto* d = std::get_if<double>(&v)) return format::FormatFloat(*d);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return "NULL";
}

TEST_P(Reads, SameRowsOnEveryEngine) {
  struct Case {
    const char* query;
    const char* ids;
  } cases[] = {
      {R"({"filter":{"status":1},"sort":{"id":1}})", "d1,d2"},
      {R"({"filter":{"status":{"$in":[2,3,3]}},"sort":{"id":1}})", "d3,d4,d5,d6"},
      {R"({"filter":{"status":{"$in":[]}},"sort":{"id":1}})", ""},
      {R"({"filter":{"kind":{"$nin":[]}},"sort":{"id":1}})", ""},
      {R"({"filter":{"kind":{"$nin":["a","b"]}},"sort":{"id":1}})", "d6"},
      {R"({"filter":{"name":{"$regex":"^ga"}},"sort":{"id":1}})", "d3"},
      {R"({"filter":{"name":{"$regex":"ta$"}},"sort":{"id":1}})", "d2"},
      {R"({"filter":{"name":{"$regex":"^"}},"sort":{"id":1}})", "d4"},
      {R"({"filter":{"name":{"$regex":"$"}},"sort":{"id":1}})", "d1,d2,d3,d4,d5,d6"},
      {R"({"filter":{"$or":[{"kind":"a"},{"score":{"$gte":6}}],"enabled":true},"sort":{"id":1}})", "d1,d6"},
      {R"({"filter":{"$and":[{"status":{"$gte":2}},{"status":{"$lt":3}}]},"sort":{"id":1}})", "d3,d4"},
      {R"({"filter":{"$or":[],"status":3},"sort":{"id":1}})", "d5,d6"},
      {R"({"filter":{"createTime":{"$not":{"$gte":"2024-01-02 00:00:00","$lt":"2024-02-15 00:00:00"}},"status":{"$ne":2}},"sort":{"id":1}})",
       "d1,d5,d6"},
      {R"({"filter":{"createTime":{"$gte":"2024-02-01 00:00:00"}},"sort":{"id":1}})", "d4,d5,d6"},
      {R"({"filter":{"setting.ip":"10.0.0.3"},"sort":{"id":1}})", "d3"},
      {R"({"filter":{"setting.port":80},"sort":{"id":1}})", "d1,d3,d6"},
      {R"({"filter":{"setting.on":true},"sort":{"id":1}})", "d1,d3,d6"},
      {R"({"filter":{"setting.ip":["10.0.0.1","10.0.0.6"]},"sort":{"id":1}})", "d1,d6"},
      {R"({"filter":{"kind":{"$exists":false}},"sort":{"id":1}})", "d5"},
      {R"({"filter":{"kind":null},"sort":{"id":1}})", "d5"},
      {R"({"filter":{"score":{"$gt":2,"$lte":5}},"sort":{"id":1}})", "d2,d3,d5"},
      {R"({"filter":{"score":{"$exists":"yes"},"status":{"$in":"x"}},"sort":{"id":1}})", "d1,d2,d3,d4,d5,d6"},
      {R"({"sort":{"id":1},"skip":2,"limit":2})", "d3,d4"},
      {R"({"sort":{"id":-1},"skip":4})", "d2,d1"},
      {R"({"sort":{"id":1},"limit":0})", ""},
      {R"({"sorts":[{"status":-1},{"id":1}],"limit":3})", "d5,d6,d3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ids(c.query), c.ids) << c.query;
}

TEST_P(Reads, GroupsAndAggregatesAgree) {
  struct Case {
    const char* query;
    const char* rows;  // "col=value ..." per row, rows joined by "; "
  } cases[] = {
      {R"({"filter":{"kind":{"$exists":true}},"groupBy":{"k":"$kind"},"groupFields":{"n":{"$count":1}},"sort":{"k":1}})",
       "k=a n=2; k=b n=2; k=c n=1"},
      {R"({"groupBy":{"m":{"$dateToString":{"format":"%Y-%m","date":"$createTime"}}},"groupFields":{"n":{"$count":1},"hi":{"$max":"$score"}}})",
       "hi=3.5 m=2024-01 n=3; hi=5 m=2024-02 n=2; hi=6.5 m=2024-03 n=1"},
      {R"({"groupBy":{"d":{"$dayOfMonth":"$createTime"}},"groupFields":{"n":{"$count":1}}})",
       "d=01 n=3; d=02 n=1; d=03 n=1; d=15 n=1"},
      {R"({"groupFields":{"n":{"$count":1},"lo":{"$first":"$score"},"sum":{"$sum":"$status"}},"filter":{"status":{"$lt":3}}})",
       "lo=1.5 n=4 sum=6"},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& r : Read(c.query)) {
      std::string row;
      for (const auto& [k, v] : r.values) row += (row.empty() ? "" : " ") + k + "=" + ValueText(v);
      got += (got.empty() ? "" : "; ") + row;
    }
    EXPECT_EQ(got, c.rows) << c.query;
  }
}

TEST_P(Reads, CountsOfRowsGroupsAndDistinctTuples) {
  struct Case {
    const char* query;
    int64_t count;
    size_t rows;
  } cases[] = {
      {R"({"filter":{"status":{"$gte":2}},"limit":2,"withCount":true,"sort":{"id":1}})", 4, 2},
      {R"({"filter":{"status":{"$gte":2}},"limit":2})", 0, 2},
      {R"({"filter":{"status":{"$gte":2}},"withoutBody":true})", 4, 0},
      {R"({"groupBy":{"s":"$status"},"withCount":true})", 3, 3},
      {R"({"distinct":{"status":1},"withCount":true})", 3, 3},
      {R"({"distinct":{"status":1,"kind":1},"withCount":true})", 4, 4},
  };
  for (const auto& c : cases) {
    int64_t n = -1;
    EXPECT_EQ(Read(c.query, &n).size(), c.rows) << c.query;
    EXPECT_EQ(n, c.count) << c.query;
  }
  EXPECT_EQ(client_->Count(c_, project_, "device", QueryOption::FromJson(json::Parse(R"({"groupBy":{"k":"$kind"}})"))),
            4);
}

TEST_P(Reads, RecordTypeKeepsItsColumnsAndTypes) {
  // A projection or sort key that is no column of the record type is dropped.
  auto rows = Read(R"({"project":{"name":1,"bogus":1},"sort":{"bogus":1,"id":1},"limit":1})", nullptr, &DeviceTable());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values.size(), 1u);
  EXPECT_EQ(rows[0].Text("name"), "alpha");

  entity::Row d1;
  ASSERT_TRUE(client_->FindByID(c_, project_, "device", std::string("d1"), &d1, &DeviceTable()));
  EXPECT_EQ(d1.Get("status"), entity::Value(int64_t{1}));
  EXPECT_EQ(d1.Get("score"), entity::Value(1.5));
  EXPECT_EQ(d1.Get("enabled"), entity::Value(true));
  EXPECT_EQ(d1.Get("createTime"), entity::Value(LocalTime(2024, 1, 1, 8, 0)));
  EXPECT_EQ(json::Parse(d1.Text("setting")), json::Parse(R"({"ip":"10.0.0.1","port":80,"on":true})"));

  entity::Row untouched;
  untouched.Set("marker", std::string("kept"));
  EXPECT_FALSE(client_->FindByID(c_, project_, "device", std::string("nope"), &untouched, &DeviceTable()));
  EXPECT_EQ(untouched.Text("marker"), "kept");
}

// The flat read holds the values the rows read with a map each hold, typed alike, with and
// without a record type, and counts as the map read does where asked; a read without body
// has none and counts none.
TEST_P(Reads, FlatRowsHoldWhatTheRowsHold) {
  struct Case {
    const char* query;
    const entity::TableDesc* type;
    size_t rows;
  } cases[] = {
      {R"({"sort":{"id":1}})", &DeviceTable(), 6},
      {R"({"sort":{"id":1}})", nullptr, 6},
      {R"({"project":{"status":1,"id":1,"bogus":1},"filter":{"status":{"$in":[2,3]}},"sort":{"id":-1}})",
       &DeviceTable(), 4},
      {R"({"project":{"name":1,"setting":1},"sort":{"id":1},"limit":2,"skip":1})", nullptr, 2},
      {R"({"filter":{"status":{"$in":[]}}})", &DeviceTable(), 0},
      {R"({"withoutBody":true})", &DeviceTable(), 0},
      {R"({"withCount":true,"filter":{"status":{"$in":[2,3]}},"sort":{"id":1},"limit":3})", &DeviceTable(), 3},
      {R"({"withCount":true,"project":{"name":1},"skip":5})", nullptr, 1},
  };
  for (const Case& c : cases) {
    int64_t total = 0;
    const std::vector<entity::Row> rows = Read(c.query, &total, c.type);
    FlatRows flat;
    const int64_t flat_total =
        client_->FindFilterFlat(c_, project_, "device", QueryOption::FromJson(json::Parse(c.query)), c.type, &flat);
    EXPECT_EQ(flat_total, std::string_view(c.query).find("withCount") == std::string_view::npos ? 0 : total) << c.query;
    if (std::string_view(c.query).find("withCount") != std::string_view::npos) {
      EXPECT_GT(flat_total, static_cast<int64_t>(c.rows)) << c.query;
    }
    ASSERT_EQ(flat.size(), c.rows) << c.query;
    ASSERT_EQ(rows.size(), c.rows) << c.query;
    for (size_t r = 0; r < flat.size(); ++r) {
      EXPECT_EQ(flat.names.size(), rows[r].values.size()) << c.query;
      for (const auto& [name, value] : rows[r].values) {
        const size_t at = flat.Find(name);
        ASSERT_NE(at, std::string_view::npos) << c.query << " " << name;
        EXPECT_EQ(flat.At(r, at), value) << c.query << " row " << r << " " << name;
      }
    }
  }
}

TEST_P(Reads, MapHolderQuotesCallerKeys) {
  // A key that would be SQL if written bare is one quoted (unknown) column.
  EXPECT_THROW(Read(R"({"project":{"id) FROM device; --":1}})"), errors::ResponseError);
  EXPECT_THROW(Read(R"({"sort":{"id; DROP TABLE device":1}})"), errors::ResponseError);
  EXPECT_EQ(Ids(R"({"sort":{"id":1},"limit":1})"), "d1");  // the table is still there
}

TEST_P(Reads, NamesWithPlaceholderCharacters) {
  // Quoted names that hold ":", "?" and quotes stay names, never parameters.
  entity::TableDesc odd;
  odd.name = "odd:table?";
  odd.columns = {{.name = "id", .type = entity::ColumnType::kText, .size = 16, .primary_key = true},
                 {.name = "a:b", .type = entity::ColumnType::kText, .size = 16},
                 {.name = "c?`\"'", .type = entity::ColumnType::kText, .size = 16}};
  Record r;
  r.type = &odd;
  r.row.Set("id", std::string("o1"));
  r.row.Set("a:b", std::string("v:1"));
  r.row.Set("c?`\"'", std::string("w?"));
  std::vector<Record> rows{r};
  ASSERT_EQ(client_->Save(c_, project_, odd.name, &rows), 1);
  Holder h;
  h.type = &odd;
  client_->FindFilter(c_, project_, odd.name,
                      QueryOption::FromJson(json::Parse(R"({"filter":{"a:b":"v:1","c?`\"'":"w?"}})")), &h);
  ASSERT_EQ(h.rows.size(), 1u);
  EXPECT_EQ(h.rows[0].Text("c?`\"'"), "w?");
}

DB_INSTANTIATE_ON_EVERY_ENGINE(Reads);

}  // namespace
}  // namespace db::testing
