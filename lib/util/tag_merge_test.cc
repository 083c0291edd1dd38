/*
 * Table-driven checks of the tag merges, of the comparison of old and new documents, and of the
 * text form of single values. Most cases hold their inputs and expected results as JSON text; a
 * loop parses them, runs the function under test and compares the outcome as JSON values or
 * marshalled text. Since the merges change their arguments in place, inputs are parsed anew for
 * each case, and some tests also look at the arguments afterwards. Case names or inputs are
 * streamed into the comparisons, so a failure inside a loop tells which row broke.
 */
#include "lib/util/tag_merge.h"

#include <gtest/gtest.h>

#include "lib/util/change_diff.h"

namespace util {
namespace {

// The text must hold a JSON array, since as_array() is taken from the parse result without a
// check.
json::array Array(const char* text) { return json::Parse(text).as_array(); }

// The wrappers give four functions with different extra arguments one signature, so a single loop
// can run them. In the first case t1 is already listed, t3 is overridden, and the elements with id
// 5 and "x" have no text id. The second t2 meets the first one, just appended, so its "n" never
// reaches the list.
TEST(TagMergeTest, AppendFamily) {
  struct Case {
    const char* name;
    std::function<void(json::array&, json::array&)> append;
    const char* points;
    const char* tags;
    const char* want_points;
    // nullptr leaves the tags unchecked; the two timeout cases set it because those functions
    // write on the caller's documents too.
    const char* want_tags;  // the caller's tags afterwards
  } cases[] = {
      {"skip overridden and known", [](auto& p, auto& t) { tags::NonRepTagAppend(p, t, {"t3"}); },
       R"([{"id": "t1"}])", R"([{"id": "t1", "n": 1}, {"id": "t2"}, {"id": "t3"}, {"id": 5}, "x", {"id": "t2", "n": 2}])",
       R"([{"id": "t1"}, {"id": "t2"}])", nullptr},
      {"timeout on every tag not overridden",
       [](auto& p, auto& t) { tags::NonRepTagAppendWithTimeout(p, t, {"t3"}, 30); }, "[]",
       R"([{"id": "t1", "n": 1}, {"id": "t1", "n": 2}, {"id": "t3"}])", R"([{"id": "t1", "n": 1, "timeout": 30}])",
       R"([{"id": "t1", "n": 1, "timeout": 30}, {"id": "t1", "n": 2, "timeout": 30}, {"id": "t3"}])"},
      {"node merges non-empty entries", [](auto& p, auto& t) { tags::NonRepTagAppendNode(p, t); },
       R"([{"id": "t1", "name": "P1", "unit": "W"}])", R"([{"id": "t1", "name": "", "unit": "kW", "x": null}, {"id": "t2"}])",
       R"([{"id": "t1", "name": "P1", "unit": "kW"}, {"id": "t2"}])", nullptr},
      {"node timeout only on appended", [](auto& p, auto& t) { tags::NonRepTagAppendWithTimeoutNode(p, t, 9); },
       R"([{"id": "t1"}])", R"([{"id": "t1", "unit": "kW"}, {"id": "t2"}])",
       R"([{"id": "t1", "unit": "kW"}, {"id": "t2", "timeout": 9}])", R"([{"id": "t1", "unit": "kW"}, {"id": "t2", "timeout": 9}])"},
  };
  for (const auto& c : cases) {
    json::array points = Array(c.points);
    json::array tags = Array(c.tags);
    c.append(points, tags);
    EXPECT_EQ(json::value(points), json::Parse(c.want_points)) << c.name << ": " << json::Marshal(points);
    if (c.want_tags) {
      EXPECT_EQ(json::value(tags), json::Parse(c.want_tags)) << c.name;
    }
  }
}

// Covers joining by table and record, where an incoming field replaces the one of the same name
// (t1 goes from 1 to 3), appending for another record, and the inputs that must leave the list as
// it was.
TEST(TagMergeTest, MergeDataMapList) {
  struct Case {
    const char* list;
    const char* data;
    const char* want;
  } cases[] = {
      {"[]", R"({"tableId": 1})", R"([{"tableId": 1}])"},  // an empty list takes anything
      {R"([{"tableId": "m", "tableDataId": "r", "fields": {"t1": 1}}])",
       R"({"tableId": "m", "tableDataId": "r", "fields": {"t2": 2, "t1": 3}})",
       R"([{"tableId": "m", "tableDataId": "r", "fields": {"t1": 3, "t2": 2}}])"},
      {R"([{"tableId": "m", "tableDataId": "r", "fields": {}}])", R"({"tableId": "m", "tableDataId": "q", "fields": {"t": 1}})",
       R"([{"tableId": "m", "tableDataId": "r", "fields": {}}, {"tableId": "m", "tableDataId": "q", "fields": {"t": 1}}])"},
      {R"([{"tableId": "m", "tableDataId": "r", "fields": {}}])", R"({"tableId": "m", "tableDataId": 7})",
       R"([{"tableId": "m", "tableDataId": "r", "fields": {}}])"},  // ids not texts: no change
      {R"([{"tableId": "m", "tableDataId": "r", "fields": 1}])", R"({"tableId": "m", "tableDataId": "r", "fields": {}})",
       R"([{"tableId": "m", "tableDataId": "r", "fields": 1}])"},
  };
  for (const auto& c : cases) {
    json::array list = Array(c.list);
    tags::MergeDataMapList(json::Parse(c.data).as_object(), list);
    EXPECT_EQ(json::value(list), json::Parse(c.want)) << c.list << " + " << c.data;
  }
}

// The first two calls must not create an entry, not even an empty one, hence the check on the
// whole map.
TEST(TagMergeTest, MergeDataQueryTagMap) {
  tags::TagSubscriptions subs;
  tags::MergeDataQueryTagMap("", "r1", "t1", subs);
  tags::MergeDataQueryTagMap("m", nullptr, "t1", subs);
  EXPECT_TRUE(subs.empty());
  tags::MergeDataQueryTagMap("m", int64_t{42}, "t1", subs);
  // Set by hand to see that a later merge adds its tag without resetting the flag. Had the merge
  // built another key than "m|42", this access would create a second entry and the size check
  // below would fail.
  subs["m|42"].all_tag = true;
  tags::MergeDataQueryTagMap("m", int64_t{42}, "t2", subs);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_TRUE(subs["m|42"].all_tag);  // kept
  EXPECT_EQ(subs["m|42"].tags, (std::map<std::string, bool, std::less<>>{{"t1", true}, {"t2", true}}));
}

// The old side holds the previous values of the entries named by the new data, and the changed
// side the new entries that are absent from the old data or differ from it. In the first case "b"
// is new, so it shows up only as changed. Nested documents are compared by content: equal ones
// give an empty result.
TEST(ChangeDiffTest, OldValuesAndChangedEntries) {
  struct Case {
    const char* old_data;
    const char* ops;
    const char* want_old;
    const char* want_changed;
  } cases[] = {
      {R"({"a": 1})", R"({"a": 1, "b": 2})", R"({"a": 1})", R"({"b": 2})"},
      {R"({"a": 1})", R"({"a": 1.0})", R"({"a": 1})", R"({"a": 1.0})"},  // integer and float differ in kind
      {R"({"a": null, "b": "x"})", R"({"a": null, "b": "y"})", R"({"a": null, "b": "x"})", R"({"b": "y"})"},
      {R"({"a": true})", R"({"a": "true"})", R"({"a": true})", R"({"a": "true"})"},
      {R"({"a": {"x": [1]}})", R"({"a": {"x": [1]}})", R"({"a": {"x": [1]}})", "{}"},
  };
  for (const auto& c : cases) {
    json::value old_data = json::Parse(c.old_data), ops = json::Parse(c.ops);
    EXPECT_EQ(json::value(change::GenerateTotalMatchOldData(old_data, ops)), json::Parse(c.want_old)) << c.ops;
    json::object changed = change::GenerateTotalMatchOldDataMap(old_data, ops);
    EXPECT_EQ(json::Marshal(changed), json::Marshal(json::Parse(c.want_changed))) << c.ops;
  }
  // An unsigned 1 against a signed 1 differs in kind as well.
  json::object unsigned_one{{"a", uint64_t{1}}};
  EXPECT_EQ(change::GenerateTotalMatchOldDataMap(json::Parse(R"({"a": 1})"), unsigned_one).size(), 1u);
  // The third row has both sides wrong and expects the message about the old data, which fixes the
  // order of the two checks.
  for (auto [old_data, ops, message] : {std::tuple{"[]", "{}", "旧数据不是对象"}, std::tuple{"{}", "1", "新数据不是对象"},
                                        std::tuple{"1", "1", "旧数据不是对象"}}) {
    try {
      change::GenerateTotalMatchOldData(json::Parse(old_data), json::Parse(ops));
      // Reached only when nothing was thrown; without it a call that accepts the wrong input would
      // pass unnoticed.
      ADD_FAILURE() << old_data;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// Floating-point values are written with the digits they need and an exponent of at least two
// digits, so 100.0 gives "1E+02", while the integer 42 stays plain and null gives an empty text.
TEST(ChangeDiffTest, ScientificText) {
  struct Case {
    json::value v;
    const char* want;
  } cases[] = {{0.001, "1E-03"}, {1.5, "1.5E+00"}, {100.0, "1E+02"}, {1e21, "1E+21"}, {-2.5e-10, "-2.5E-10"},
               {int64_t{42}, "42"}, {nullptr, ""}, {"t", "t"}, {true, "true"}};
  for (const auto& c : cases) EXPECT_EQ(scientific::InterfaceTypeToString(c.v), c.want) << c.want;
}

// The running device timeout over the children in order, and what is left out.
TEST(TagMergeTest, ChildPointsCarryTheRunningTimeout) {
  // The order of the children matters, because a timeout found in one carries over to the next. An
  // interval of 2.5 beside an empty network document gives 3 * 2.5 = 7.5, cut to 7. In the last
  // case "g" is left out since its "metricStore" is the text "true" and not the boolean.
  const struct {
    const char* name;
    std::vector<const char*> children;
    const char* points;
    std::vector<std::string> skip;
    const char* want;
  } cases[] = {
      {"a network timeout is carried to the next child",
       {R"({"device":{"settings":{"network":{"timeout":30}},"tags":[{"id":"a"}]}})",
        R"({"device":{"tags":[{"id":"b"}]},"computed":{"tags":[{"id":"c"}]}})"},
       "[]", {}, R"([{"id":"a","timeout":30},{"id":"b","timeout":30},{"id":"c","timeout":30}])"},
      {"an interval without a network document keeps 600",
       {R"({"device":{"settings":{"interval":10},"tags":[{"id":"a"}]}})"}, "[]", {},
       R"([{"id":"a","timeout":600}])"},
      {"an interval beside a network document without timeout: three intervals, cut",
       {R"({"device":{"settings":{"interval":2.5,"network":{}},"tags":[{"id":"a"}]}})"}, "[]", {},
       R"([{"id":"a","timeout":7}])"},
      {"a fractional timeout is cut",
       {R"({"device":{"settings":{"network":{"timeout":12.7}},"tags":[{"id":"a"}]}})"}, "[]", {},
       R"([{"id":"a","timeout":12}])"},
      {"computed points without a device document",
       {R"({"computed":{"tags":[{"id":"c"},{"name":"no id"}]}})"}, "[]", {}, R"([{"id":"c","timeout":600}])"},
      {"ids already listed or left out are not appended; the listed entry keeps its fields",
       {R"({"device":{"tags":[{"id":"a","name":"child"},{"id":"s"},{"id":"n"}]}})"},
       R"([{"id":"a","name":"own"}])", {"s"}, R"([{"id":"a","name":"own"},{"id":"n","timeout":600}])"},
      {"metric fields merge into a listed point and add new ones",
       {R"({"schema":{"properties":{"a":{"metricStore":true,"title":"A"},"f":{"metricStore":true,"title":"F"},
                                     "g":{"metricStore":"true"}}}})"},
       R"([{"id":"a","name":"","unit":"m"}])", {}, R"([{"id":"a","name":"A","unit":"m"},{"id":"f","name":"F"}])"},
  };
  for (const auto& c : cases) {
    std::vector<json::object> children;
    for (const char* child : c.children) children.push_back(json::Parse(child).as_object());
    // A full copy taken before the call, so that a timeout stamped on a child's own tags instead
    // of on copies is noticed below.
    const std::vector<json::object> before = children;
    EXPECT_EQ(tags::HandleChildTagMerge(children, Array(c.points), c.skip), json::Parse(c.want)) << c.name;
    EXPECT_EQ(children, before) << c.name << ": the child documents are left as they were";
  }
}

}  // namespace
}  // namespace util
