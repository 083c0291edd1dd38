/*
 * Checks the merge rules as a table of cases, then the tag cache end to end on a fixture with a
 * settable clock, a data source filled by hand and Redis. The cache tests put a model "m1" and a
 * record "r1" in place and look tags up by id. They cover where a tag may be defined, how errors
 * are wrapped, and how long a built tag is kept.
 */
#include <gtest/gtest.h>

#include "lib/cache/cache_fixture.h"
#include "lib/cache/tag_merge.h"
#include "lib/redis/redis_test_support.h"

namespace cache {
namespace {

using namespace std::chrono_literals;
using redisdb::testing::ErrorOf;

struct MergeCase {
  const char* name;
  json::object model, record, want;  // want: the members of the merge checked
};

TEST(TagMerge, EachFieldByItsRule) {
  // Each case gives the model's tag, the record's tag and the expected members, in that order.
  // Together they touch every kind of rule in the merge, the separate handling of "fixed", and
  // members the merge ignores.
  const MergeCase cases[] = {
      {"empty text keeps the model's", {{"unit", "V"}}, {{"unit", ""}}, {{"unit", "V"}}},
      {"text replaces", {{"unit", "V"}}, {{"unit", "kV"}}, {{"unit", "kV"}}},
      {"zero value replaces", {{"value", 5}}, {{"value", 0}}, {{"value", 0}}},
      {"false and empty text are values",
       {{"total", 5}, {"filter", "x"}},
       {{"total", false}, {"filter", ""}},
       {{"total", false}, {"filter", ""}}},
      {"absent or null value keeps",
       {{"value", 5}, {"itemid", 3}},
       {{"itemid", nullptr}},
       {{"value", 5}, {"itemid", 3}}},
      {"object with a key replaces",
       {{"logic", json::object{{"a", 1}}}},
       {{"logic", json::object{{"b", 2}}}},
       {{"logic", json::object{{"b", 2}}}}},
      {"empty object keeps",
       {{"mapping", json::object{{"a", 1}}}},
       {{"mapping", json::object()}},
       {{"mapping", json::object{{"a", 1}}}}},
      {"true flag replaces, false keeps",
       {{"notExtend", false}, {"filterfl", true}},
       {{"notExtend", true}, {"filterfl", false}},
       {{"notExtend", true}, {"filterfl", true}}},
      {"rules with a limit replace whole",
       {{"rules", json::object{{"low", 1}, {"lowSetting", json::object{{"x", 1}}}}}},
       {{"rules", json::object{{"high", 9}, {"low", nullptr}}}},
       {{"rules", json::object{{"high", 9}, {"low", nullptr}}}}},
      {"rules without a limit keep",
       {{"rules", json::object{{"low", 1}}}},
       {{"rules", json::object{{"llow", nullptr}, {"lowSetting", json::object{{"x", 1}}}}}},
       {{"rules", json::object{{"low", 1}}}}},
      {"fixed always follows the record", {{"fixed", 2}}, {}, {{"fixed", nullptr}}},
      {"fixed replaced", {{"fixed", 2}}, {{"fixed", 3}}, {{"fixed", 3}}},
      {"warning and display settings stay",
       {{"timeoutWarn", json::object{{"level", "1"}}}, {"valFormat", "a"}},
       {{"timeoutWarn", json::object{{"level", "2"}}}, {"valFormat", "b"}, {"Timeout", 9}},
       {{"timeoutWarn", json::object{{"level", "1"}}}, {"valFormat", "a"}}},
  };
  for (const MergeCase& c : cases) {
    json::object merged = MergeTag(c.model, c.record);
    // Only the members named in want are compared. The [] access adds a null for a missing member,
    // so an expected null doesn't tell null from absent.
    for (const auto& [key, value] : c.want) EXPECT_EQ(merged[key], value) << c.name << ": " << key;
  }
}

class TagCacheTest : public testing::CacheTest {
 protected:
  static json::object Tag(std::string id, std::string unit) { return json::object{{"id", id}, {"unit", unit}}; }
  // Tags go under "device" or "computed", the two places the tag search looks in.
  static json::object Model(json::array device_tags, json::array computed_tags = {}) {
    return json::object{{"id", "m1"},
                        {"device", json::object{{"tags", std::move(device_tags)}}},
                        {"computed", json::object{{"tags", std::move(computed_tags)}}}};
  }
  // A record carries its own tags one level deeper than a model, under "_settings". An empty list
  // leaves the model's tag to stand alone.
  static json::object Record(json::array device_tags) {
    return json::object{{"id", "r1"}, {"_settings", json::object{{"device", json::object{{"tags", device_tags}}}}}};
  }
  Document Find(std::string_view tag) {
    return caches_->tags->FindLocalCache(c_, project_, "m1", json::value("r1"), tag);
  }
};

TEST_F(TagCacheTest, ModelOnlyAssetOnlyAndNeither) {
  data_->Put("table/m1", Model({Tag("t1", "V")}, {Tag("c1", "A")}));
  data_->Put("data/m1/r1", Record({json::object{{"id", "t2"}, {"name", "own"}}}));
  EXPECT_EQ(Find("t1")->at("unit"), "V");
  EXPECT_EQ(Find("c1")->at("unit"), "A") << "computed tags are searched second";
  // "t2" is in the record only, so it is merged over the zero tag; without that base, at("unit")
  // would throw.
  Document own = Find("t2");
  EXPECT_EQ(own->at("name"), "own");
  EXPECT_EQ(own->at("unit"), "") << "merged into an empty tag";
  EXPECT_EQ(ErrorOf([&] { Find("t9"); }), "按类型查询事件错误,工作表:m1 记录:r1 中未找到tag:t9");
}

// One tag shows three rules at once: the empty unit keeps "V", the value 0 replaces 4, and the
// missing "fixed" turns the model's 1 into null.
TEST_F(TagCacheTest, TheRecordsOwnTagMergesOverTheModels) {
  data_->Put("table/m1", Model({json::object{{"id", "t1"}, {"unit", "V"}, {"value", 4}, {"fixed", 1}}}));
  data_->Put("data/m1/r1", Record({json::object{{"id", "t1"}, {"unit", ""}, {"value", 0}}}));
  Document tag = Find("t1");
  EXPECT_EQ(tag->at("unit"), "V");
  EXPECT_EQ(tag->at("value"), 0);
  EXPECT_TRUE(tag->at("fixed").is_null());
}

TEST_F(TagCacheTest, AnUnreadableRecordFailsTheBuild) {
  data_->Put("table/m1", Model({Tag("t1", "V")}));
  // The broken text is put straight into the record's Redis field, so the read fails in decoding
  // rather than for want of a record.
  redis().HSet(Key({"m1"}), redisdb::FieldValues{{"r1", "{broken"}});
  const std::string error = ErrorOf([&] { Find("t1"); });
  EXPECT_TRUE(error.starts_with("按类型查询事件错误,工作表:m1 记录:r1 中未找到tag:t1 错误详情 解序列化工作表记录错误,"))
      << error;
  // With the broken field gone, the next lookup gets the record from the data source. It succeeds
  // only because the failure before it was not cached.
  redis().HDel(Key({"m1"}), {"r1"});
  data_->Put("data/m1/r1", Record({}));
  EXPECT_EQ(Find("t1")->at("unit"), "V") << "a failed build stores nothing";
}

TEST_F(TagCacheTest, ATagReadEverySecondTakesUpAModelChange) {
  data_->Put("table/m1", Model({Tag("t1", "V")}));
  data_->Put("data/m1/r1", Record({}));
  EXPECT_EQ(Find("t1")->at("unit"), "V");

  clock_.Advance(10s);
  data_->Put("table/m1", Model({Tag("t1", "kV")}));
  // Without this the rebuild could still get the old definition from the table cache. The built
  // tag itself is not dropped, so it has to age out.
  caches_->tables->TriggerDelete(c_, project_, "m1");

  // Counts from the build at 0 s, and 10 s have already passed.
  int seconds = 10;
  // Reads once per simulated second. If hits prolonged the entry, "V" would never go away; the
  // bound of 180 ends the loop then, and the checks below fail.
  while (Find("t1")->at("unit") == "V" && seconds < 180) {
    clock_.Advance(1s);
    ++seconds;
  }
  EXPECT_EQ(Find("t1")->at("unit"), "kV");
  EXPECT_LE(seconds, 60) << "the entry lives 60 s from its build, hits do not extend it";
}

}  // namespace
}  // namespace cache
