// Normalisation and classification of a search filter: filter and projection in, filter,
// projection and what was taken out.
#include "core/table_record/query/filter_stages.h"

#include <gtest/gtest.h>

#include "lib/errors/response_error.h"

namespace table_record::logic {
namespace {

json::object D(std::string_view text) { return json::Parse(text).as_object(); }

// Both stages run on one filter and one projection, in the order a search needs: normalisation
// moves an identifier key first and classification then reads the result. The expected projection
// is therefore the sum of both stages. A case that leaves out the last three fields expects
// nothing to be taken out.
TEST(SearchFilterStages, NormaliseThenClassify) {
  struct Case {
    const char* name;
    const char* filter;
    const char* want_filter;
    const char* want_project;  // keys added (value 1)
    const char* want_points = "{}";
    // An empty optional expects that no boolean was met, which is a different answer from a taken
    // false.
    std::optional<bool> want_online = std::nullopt;
    size_t want_focus = 0;
  };
  // For points, "param-temp-2" is expected to give the id "temp" and "x-param-t" the id "param":
  // the id is the second piece between dashes, wherever "param-" stands in the key. In the online
  // case the top level holds true and an "$or" element false, so false is expected, while the text
  // "yes" stays in the filter.
  const std::vector<Case> cases = {
      {"id key with a text moves", R"({"creatorId":"u1"})", R"({"creator":"u1"})",
       R"({"creator.id":1,"creator.name":1})"},
      {"operator document moves whole", R"({"tableInfoId":{"$in":["m1"],"x":1}})",
       R"({"tableInfo":{"$in":["m1"],"x":1}})", R"({"tableInfo.id":1,"tableInfo.name":1})"},
      {"a number or a plain document stays", R"({"tableInfoId":5,"creatorId":{"name":"x"}})",
       R"({"tableInfoId":5,"creatorId":{"name":"x"}})",
       R"({"tableInfo.id":1,"tableInfo.name":1,"creator.id":1,"creator.name":1})"},
      {"inside $and and its alternatives", R"({"$and":[{"modifyUserId":"u"},{"k$or":[{"tableDataId":"r"}]}]})",
       R"({"$and":[{"modifyUser":"u"},{"k$or":[{"tableData":"r"}]}]})",
       R"({"modifyUser.id":1,"modifyUser.name":1,"tableData.id":1,"tableData.name":1})"},
      {"deeper than the four places: untouched", R"({"$or":[{"$and":[{"creatorId":"u1"}]}]})",
       R"({"$or":[{"$and":[{"creatorId":"u1"}]}]})", "{}"},
      {"related prefixes project the whole key", R"({"tableInfo":"m1","creator.name":"x","tableInfoX.name":1})",
       R"({"tableInfo":"m1","creator.name":"x","tableInfoX.name":1})", R"({"tableInfo":1,"creator.name":1})"},
      {"relation markers and department-type models", R"({"department.name":"a","org.name":"b","$or":[{"users.name":"c"}]})",
       R"({"department.name":"a","org.name":"b","$or":[{"users.name":"c"}]})",
       R"({"department.name":1,"org.name":1,"users.name":1})"},
      {"param- keys at the top only", R"({"param-temp-2":{"$gt":5},"x-param-t":{"$lt":1},"$and":[{"param-y":{}}]})",
       R"({"$and":[{"param-y":{}}]})", "{}", R"({"temp":{"$gt":5},"param":{"$lt":1}})"},
      {"online: the element's value wins, text stays", R"({"online":true,"$or":[{"online":false,"status":1}],"$and":[{"online":"yes"}]})",
       R"({"$or":[{"status":1}],"$and":[{"online":"yes"}]})", "{}", "{}", false},
      {"focus keys at the top are taken, param-focus is a point", R"({"focusGroup":true,"param-focus":{"$eq":1}})", "{}", "{}",
       R"({"focus":{"$eq":1}})", std::nullopt, 1},
  };
  for (const Case& tc : cases) {
    db::QueryOption q;
    q.filter = D(tc.filter);
    NormaliseKeys(q);
    // "org" is the only department-type model here, which is why "org.name" joins the projection
    // while "tableInfoX.name" in another case does not.
    const Taken taken = Classify(q.filter, q.project, {"org"});
    EXPECT_EQ(json::value(q.filter), json::Parse(tc.want_filter)) << tc.name << ": " << json::Marshal(q.filter);
    EXPECT_EQ(json::value(q.project), json::Parse(tc.want_project)) << tc.name << ": " << json::Marshal(q.project);
    EXPECT_EQ(json::value(taken.points), json::Parse(tc.want_points)) << tc.name;
    EXPECT_EQ(taken.online, tc.want_online) << tc.name;
    EXPECT_EQ(taken.focus.size(), tc.want_focus) << tc.name;
  }
}

TEST(SearchFilterStages, TimesOffAndShapes) {
  db::QueryOption q;
  // One filter covers a date text, a number, a text that is no date, a date below "$and" and an
  // "off" beside another key.
  q.filter = D(R"({"createTime":{"$gte":"2024-01-01","$lt":5},"modifyTime":{"$lt":"bad"},
                   "$and":[{"createTime":{"$gte":"2024-01-01"}}],"$or":[{"off":true,"name":"n"}]})");
  NormaliseKeys(q);
  DropOffInOr(q.filter);
  // Only the change is checked, since the local time a date becomes depends on the time zone of
  // the machine.
  EXPECT_NE(q.filter.at("createTime").at("$gte"), json::value("2024-01-01")) << "a date text becomes a time";
  EXPECT_EQ(q.filter.at("createTime").at("$lt"), json::value(5));
  EXPECT_EQ(q.filter.at("modifyTime").at("$lt"), json::value("bad"));
  // The same date under "$and" keeps its text, because only top-level time conditions are
  // converted.
  EXPECT_EQ(q.filter.at("$and").at(0).at("createTime").at("$gte"), json::value("2024-01-01"));
  // Only "off" goes; the alternative itself stays with its remaining key.
  EXPECT_EQ(q.filter.at("$or"), json::Parse(R"([{"name":"n"}])"));

  json::object one = D(R"({"$and":{"name":"x"}})");
  CheckListShapes(one);
  EXPECT_EQ(json::value(one), json::Parse(R"({"$and":[{"name":"x"}]})"));
  // The wrapping into a list is for "$and" alone: a single document under "$or" is refused like a
  // number or a text.
  for (const char* bad : {R"({"$and":5})", R"({"$or":"x"})", R"({"$or":{"a":1}})"}) {
    json::object f = D(bad);
    EXPECT_THROW(CheckListShapes(f), errors::ResponseError) << bad;
  }
}

TEST(SearchFilterStages, ColumnChecks) {
  // "device" is there for a dotted path into a column that allows one, and "a-b" for a column name
  // with a dash.
  const std::set<std::string, std::less<>> columns = {"id", "name", "tableInfo", "tableData", "device", "a-b"};
  for (const char* ok : {R"({"name":"x","device.settings.ip":"1","a-b":{"$regex":"x"}})",
                         R"({"$and":[{"$or":[{"tableInfo":"m"},{"tableData":{"$in":["a"]}}]}]})"}) {
    EXPECT_NO_THROW(CheckConditionColumns(D(ok), columns)) << ok;
  }
  // In order: an unknown key, dotted paths into two columns that allow none, an operator where a
  // column belongs, an unmoved identifier key two levels down, and a list element that is no
  // document.
  for (const char* bad : {R"({"nope":1})", R"({"tableInfo.title":"x"})", R"({"name.x":1})", R"({"$nor":[{}]})",
                          R"({"$and":[{"$or":[{"creatorId":"u"}]}]})", R"({"$or":[5]})"}) {
    EXPECT_THROW(CheckConditionColumns(D(bad), columns), errors::ResponseError) << bad;
  }
  // The output key "n" is no column and still passes, as does the constant operand 1, which names
  // none.
  db::QueryOption g = db::QueryOption::FromJson(json::Parse(R"({"groupBy":{"name":"name"},"groupFields":{"n":{"$sum":1}}})"));
  EXPECT_NO_THROW(CheckGrouping(g, columns));
  // Each text breaks one place: the grouping key, the grouping operand, the projection of a
  // grouped read, and a "$" operand inside an aggregate.
  for (const char* bad : {R"({"groupBy":{"x":"name"}})", R"({"groupBy":{"name":"nope"}})",
                          R"({"groupBy":{"name":"name"},"project":{"nope":1}})",
                          R"({"groupBy":{"name":"name"},"groupFields":{"n":{"$sum":"$nope"}}})"}) {
    EXPECT_THROW(CheckGrouping(db::QueryOption::FromJson(json::Parse(bad)), columns), errors::ResponseError) << bad;
  }
}

}  // namespace
}  // namespace table_record::logic
