// Grouped record reads over HTTP on every engine and real Redis: storage groups and day
// groups, the aggregates of realtime point values, readable group values, and the scope.
#include <gtest/gtest.h>

#include "core/app/testing/record_query_front_test_support.h"

namespace record::query {
namespace {

using testing::Doc;

// A value in enum1 takes the title at the same position in enum_title1, so "w" reads as 水表 and "g"
// as 气表. A kind outside the list keeps its stored text, which the "a|b" and "w1" records rely on.
constexpr const char* kMeters = R"({"id":"meters","title":"Meters","function":["device"],"schema":{"properties":{
    "name":{"type":"string"},
    "kind":{"type":"string","enum1":["w","g"],"enum_title1":["水表","气表"]},
    "load":{"type":"number","dbType":"Double"},
    "at":{"type":"string","format":"datetime"},
    "org":{"type":"array","relate":{"id":"org"}}}}})";

// The relate entry of the meters' org field points at this model. Its name property is what
// replaces an org id in a grouped row.
constexpr const char* kGroupOrg = R"({"id":"org","title":"Org","function":["dataAuth"],
    "schema":{"properties":{"name":{"type":"string"}}}})";

class RecordGroupTest : public testing::ReadFrontTest {
 protected:
  void SetUp() override {
    ReadFrontTest::SetUp();
    // Without a client there is nothing to save into, so set-up ends before the first save.
    if (!client_) return;
    SaveModel(Doc(kMeters));
    SaveModel(Doc(kGroupOrg));
    SaveUser(kRoot);
    SaveUser("u1");
    Save("org", {R"({"id":"o1","name":"Plant one"})"});
    // Just before and just after midnight at the end of January, in local time.
    Save("meters", {R"({"id":"m1","kind":"w","load":1.5,"at":"2024-01-31T23:59:30","org":"[\"o1\"]"})",
                    R"({"id":"m2","kind":"w","load":2.5,"at":"2024-02-01T00:00:30","org":"[\"o1\"]"})",
                    R"({"id":"m3","kind":"g","load":4,"at":"2024-02-01T12:00:00"})",
                    R"({"id":"m4","kind":"a|b","load":8,"at":"2024-02-01T12:00:00"})"});
  }
  void TearDown() override {
    if (graph_ && graph_->redis) {
      // The ids cover the extra records some tests add. A test that writes points under another id
      // must add it here, or this loop leaves its key behind.
      for (const char* id : {"m1", "m2", "m3", "m4", "m5", "m6"}) graph_->redis->Del({project_ + ":meters:" + id + ":data"});
    }
    ReadFrontTest::TearDown();
  }
  // Repeated calls for one id fill fields of the same hash, so an asset can hold several points.
  // The key must match the one the realtime read builds from project, model and id.
  void Point(const std::string& id, const std::string& point, const std::string& text) {
    graph_->redis->HSet(project_ + ":meters:" + id + ":data", {{point, text}});
  }
  // The rows by the text of their grouping key.
  static std::map<std::string, json::object> ByKey(const json::value& rows, const std::string& key) {
    std::map<std::string, json::object> out;
    for (const auto& r : rows.as_array()) {
      const json::value* v = r.as_object().if_contains(key);
      // A missing key and a null value both become "null", while lists and numbers become their
      // JSON text. Rows with the same text overwrite each other, so the size of the map counts
      // distinct keys, not rows.
      out[v && v->is_string() ? std::string(v->as_string()) : json::Marshal(v ? *v : json::value())] = r.as_object();
    }
    return out;
  }
};

TEST_P(RecordGroupTest, StorageGroupsWithReadableValues) {
  // No operand starts with "$param-", so storage does the grouping and no realtime value is read.
  const Read sums = Get("meters/d" + Q(R"({"groupBy":{"k":"$kind"},"groupFields":{"n":{"$sum":"$load"}}})"));
  ASSERT_EQ(sums.status, 200) << json::Marshal(sums.body);
  const auto by_kind = ByKey(sums.body, "k");
  ASSERT_EQ(by_kind.size(), 3u) << json::Marshal(sums.body);
  EXPECT_EQ(by_kind.at("水表").at("n").to_number<double>(), 4.0) << "an enumeration value reads as its title";
  EXPECT_EQ(by_kind.at("气表").at("n").to_number<double>(), 4.0);
  EXPECT_EQ(by_kind.at("a|b").at("n").to_number<double>(), 8.0);

  // Day groups are the local dates as grouped: the record before midnight stays in January.
  const Read days = Get("meters/d" + Q(R"({"groupBy":{"d":{"$dateToString":{"format":"%Y-%m-%d","date":"$at"}}},
      "groupFields":{"n":{"$sum":"$load"}}})"));
  ASSERT_EQ(days.status, 200) << json::Marshal(days.body);
  const auto by_day = ByKey(days.body, "d");
  ASSERT_EQ(by_day.size(), 2u) << json::Marshal(days.body);
  EXPECT_EQ(by_day.at("2024-01-31").at("n").to_number<double>(), 1.5) << json::Marshal(days.body);
  // The three February records add up to 2.5 + 4 + 8 = 14.5.
  EXPECT_EQ(by_day.at("2024-02-01").at("n").to_number<double>(), 14.5);

  // A department field's group value is its department's name.
  const Read orgs = Get("meters/d" + Q(R"({"groupBy":{"o":"$org"},"groupFields":{"n":{"$sum":"$load"}}})"));
  ASSERT_EQ(orgs.status, 200) << json::Marshal(orgs.body);
  bool named = false;
  // The records without an org form a group as well, so it is enough that one row carries the
  // name.
  for (const auto& r : orgs.body.as_array()) named = named || r.as_object().at("o") == json::Parse(R"(["Plant one"])");
  EXPECT_TRUE(named) << json::Marshal(orgs.body);
}

TEST_P(RecordGroupTest, RealtimeAggregatesOverTheAssetsHashes) {
  Point("m1", "t1", R"({"value":0.5,"time":1})");
  Point("m2", "t1", R"({"value":0.25})");
  Point("m3", "t1", R"({"value":-3})");
  Point("m4", "t1", R"({"value":"high"})");  // no number: no value
  Point("m1", "t2", R"({"value":2})");
  Point("m2", "t2", "not json");
  Point("m3", "t2", R"({"value":5,"meta":{"q":1}})");  // a nested member: read by the full parse
  // "$param-t1-x" is cut at the hyphen after the point, so mean reads t1 just like avg. The sort
  // is dropped before the records are read, so order inside a group is not fixed; first and last
  // are therefore checked only on groups of one record.
  const Read r = Get("meters/d" + Q(R"({"groupBy":{"k":"$kind"},"groupFields":{
      "avg":{"$avg":"$param-t1"},"mean":{"$mean":"$param-t1-x"},"sum":{"$sum":"$param-t1"},
      "max":{"$max":"$param-t1"},"min":{"$min":"$param-t1"},"first":{"$first":"$param-t2"},
      "last":{"$last":"$param-t2"}},"sort":{"load":1}})"));
  ASSERT_EQ(r.status, 200) << json::Marshal(r.body);
  const auto groups = ByKey(r.body, "k");
  ASSERT_EQ(groups.size(), 3u) << json::Marshal(r.body);
  const json::object& w = groups.at("水表");
  // (0.5 + 0.25) / 2 = 0.375, which the rounding to three decimals leaves unchanged.
  EXPECT_EQ(w.at("avg").to_number<double>(), 0.375) << json::Marshal(w);
  EXPECT_EQ(w.at("mean").to_number<double>(), 0.375);
  EXPECT_EQ(w.at("sum").to_number<double>(), 0.75);
  EXPECT_EQ(w.at("max").to_number<double>(), 0.5);
  EXPECT_EQ(w.at("min").to_number<double>(), 0.25);
  const json::object& g = groups.at("气表");
  // A maximum that started from zero instead of minus infinity would give 0 here.
  EXPECT_EQ(g.at("max").to_number<double>(), -3);
  EXPECT_EQ(g.at("min").to_number<double>(), -3);
  EXPECT_EQ(g.at("first").to_number<double>(), 5) << "a group of one record: first and last are its value";
  EXPECT_EQ(g.at("last").to_number<double>(), 5);
  const json::object& odd = groups.at("a|b");  // a "|" inside a value keeps its group whole
  EXPECT_TRUE(odd.at("avg").is_null()) << "a mean without values is null";
  // Without values a sum is 0, unlike the mean above, which is null.
  EXPECT_EQ(odd.at("sum").to_number<double>(), 0);
  EXPECT_EQ(odd.at("first").to_number<double>(), 0) << "a group whose first record has no value";

  // Two fields whose values joined end to end read alike stay two groups.
  Save("meters", {R"({"id":"m5","kind":"w1","name":"x"})", R"({"id":"m6","kind":"w","name":"1x"})"});
  Point("m5", "t1", R"({"value":1})");
  Point("m6", "t1", R"({"value":2})");
  const Read two = Get("meters/d" + Q(R"({"filter":{"id":{"$in":["m5","m6"]}},"groupBy":{"k":"$kind","n":"$name"},
      "groupFields":{"sum":{"$sum":"$param-t1"}}})"));
  ASSERT_EQ(two.status, 200) << json::Marshal(two.body);
  const auto by_name = ByKey(two.body, "n");
  ASSERT_EQ(by_name.size(), 2u) << json::Marshal(two.body);
  EXPECT_EQ(by_name.at("x").at("sum").to_number<double>(), 1) << json::Marshal(two.body);
  EXPECT_EQ(by_name.at("1x").at("sum").to_number<double>(), 2);
}

// Realtime groups by a number field and by a department list: the number groups by its
// value, the list text by the department names, a record without the field in a group
// of its own.
TEST_P(RecordGroupTest, RealtimeGroupsByNumbersAndDepartments) {
  Point("m1", "t1", R"({"value":1})");
  Point("m2", "t1", R"({"value":2})");
  Point("m3", "t1", R"({"value":4})");
  Point("m4", "t1", R"({"value":8})");
  // m5 shares load 1.5 with m1, so their group sums to 1 + 16 = 17. The point values are powers of
  // two, so each sum shows exactly which records went into it.
  Save("meters", {R"({"id":"m5","kind":"w","load":1.5})"});
  Point("m5", "t1", R"({"value":16})");
  const Read r = Get("meters/d" + Q(R"({"groupBy":{"l":"$load"},"groupFields":{"sum":{"$sum":"$param-t1"}}})"));
  ASSERT_EQ(r.status, 200) << json::Marshal(r.body);
  std::map<std::string, double> sums;
  for (const auto& [load, row] : ByKey(r.body, "l")) sums[load] = row.at("sum").to_number<double>();
  // Realtime rows hold the grouping value as text, so a load of 4 must come out as "4" on every
  // engine.
  EXPECT_EQ(sums, (std::map<std::string, double>{{"1.5", 17}, {"2.5", 2}, {"4", 4}, {"8", 8}})) << json::Marshal(r.body);

  const Read orgs = Get("meters/d" + Q(R"({"groupBy":{"o":"$org"},"groupFields":{"sum":{"$sum":"$param-t1"}}})"));
  ASSERT_EQ(orgs.status, 200) << json::Marshal(orgs.body);
  sums.clear();
  for (const auto& [org, row] : ByKey(orgs.body, "o")) sums[org] = row.at("sum").to_number<double>();
  // m1 and m2 give 1 + 2 = 3. m3, m4 and m5 have no org and give 4 + 8 + 16 = 28; their row leaves
  // the key out, which ByKey shows as "null".
  EXPECT_EQ(sums, (std::map<std::string, double>{{R"(["Plant one"])", 3}, {"null", 28}})) << json::Marshal(orgs.body);
}

// An asset whose realtime key holds no hash fails its own read alone: its group counts the
// values of the others.
TEST_P(RecordGroupTest, AFailedRealtimeReadLeavesTheOthersStanding) {
  Point("m1", "t1", R"({"value":1})");
  // A plain string under the key makes Redis refuse a hash read with a type error, although the
  // text itself looks like a valid point value.
  graph_->redis->Set(project_ + ":meters:m2:data", R"({"value":2})");
  Point("m3", "t1", R"({"value":4})");
  const Read r = Get("meters/d" + Q(R"({"groupBy":{"k":"$kind"},"groupFields":{
      "sum":{"$sum":"$param-t1"},"avg":{"$avg":"$param-t1"}}})"));
  ASSERT_EQ(r.status, 200) << json::Marshal(r.body);
  const auto groups = ByKey(r.body, "k");
  ASSERT_EQ(groups.size(), 3u) << json::Marshal(r.body);
  EXPECT_EQ(groups.at("水表").at("sum").to_number<double>(), 1) << json::Marshal(r.body);
  // The mean is 1 / 1, not 1 / 2: a record whose read failed is left out of the count instead of
  // counting as zero.
  EXPECT_EQ(groups.at("水表").at("avg").to_number<double>(), 1);
  EXPECT_EQ(groups.at("气表").at("sum").to_number<double>(), 4);
}

TEST_P(RecordGroupTest, GroupedReadsStayInsideTheScope) {
  Login("u1", R"({"id":"u1","roles":[],"department":{},"nodeInUser":[{"tableId":"meters","data":["m3"],"all":false}]})");
  Point("m3", "t1", R"({"value":7})");
  // m1 lies outside the scope of u1, so reading it would add a 水表 group and break the size check.
  Point("m1", "t1", R"({"value":100})");
  // The first query is grouped by storage and the second from realtime values, so the scope is
  // checked on both paths.
  for (const char* q : {R"({"groupBy":{"k":"$kind"},"groupFields":{"n":{"$sum":"$load"}}})",
                        R"({"groupBy":{"k":"$kind"},"groupFields":{"n":{"$sum":"$param-t1"}}})"}) {
    const Read r = Get(std::string("meters/d") + Q(q), "u1");
    ASSERT_EQ(r.status, 200) << json::Marshal(r.body);
    ASSERT_EQ(r.body.as_array().size(), 1u) << q << " " << json::Marshal(r.body);
    EXPECT_EQ(r.body.as_array()[0].as_object().at("k"), json::value("气表"));
  }
}

// TEST_P cases run only once the suite is instantiated, so each expectation above has to hold on
// all the engines alike.
DB_INSTANTIATE_ON_EVERY_ENGINE(RecordGroupTest);

}  // namespace
}  // namespace record::query
