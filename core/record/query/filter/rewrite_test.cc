// The filter and projection of a record read rewritten for storage, as a golden table:
// relation id keys, "creatorId" and "modifyUserId" moved onto their fields at every depth
// the reads accept, and what each move makes the read project.
#include "core/record/query/filter/rewrite.h"

#include <gtest/gtest.h>

namespace record::query::logic {
namespace {

constexpr const char* kModel = R"({"schema":{"properties":{
    "name":{"type":"string"},
    "pump":{"type":"object","relate":{"id":"pumps","relateName":"title"}},
    "owner":{"type":"object","relateTo":"User"},
    "at":{"type":"string","format":"datetime"}}}})";

TEST(RewriteFilter, GoldenTable) {
  const ModelFields fields = ReadFields(json::Parse(kModel).as_object());
  const struct {
    const char* filter;
    bool shown;  // false: the edit-flag read
    const char* want_filter;
    const char* want_projection;
  } cases[] = {
      {R"({"pumpId":"p1"})", true, R"({"pump":"p1"})", R"({"pump.id":1,"pump.title":1})"},
      {R"({"pumpId":{"$in":["p1"]}})", true, R"({"pump":{"$in":["p1"]}})", R"({"pump.id":1,"pump.title":1})"},
      {R"({"pumpId":"p1"})", false, R"({"pump":"p1"})", R"({"pump.id":1})"},
      {R"({"creatorId":"u1"})", true, R"({"creator":"u1"})", R"({"creator.id":1,"creator.name":1})"},
      {R"({"modifyUserId":{"$ne":"u1"}})", true, R"({"modifyUser":{"$ne":"u1"}})",
       R"({"modifyUser.id":1,"modifyUser.name":1})"},
      {R"({"name":"A","at":{"$gte":"2024-01-01 00:00:00"}})", true, R"({"name":"A","at":{"$gte":"2024-01-01 00:00:00"}})",
       "{}"},
      // Inside "$or" keys move without the shown fields.
      {R"({"$or":[{"pumpId":"p1"},{"name":"A"}]})", true, R"({"$or":[{"pump":"p1"},{"name":"A"}]})", R"({"pump.id":1})"},
      // "$and" takes its own keys and those of an "$or" inside it; a path into a relation
      // keeps its key and projects the relation with its shown field.
      {R"({"$and":[{"$or":[{"creatorId":"u1"}]},{"owner.name":"x"}]})", true,
       R"({"$and":[{"$or":[{"creator":"u1"}]},{"owner.name":"x"}]})",
       R"({"owner":1,"owner.name":1,"creator.id":1,"creator.name":1})"},
  };
  for (const auto& c : cases) {
    json::object filter = json::Parse(c.filter).as_object();
    json::object projection;
    RewriteFilter(filter, projection, fields, c.shown);
    EXPECT_EQ(json::value(filter), json::Parse(c.want_filter)) << c.filter;
    EXPECT_EQ(json::value(projection), json::Parse(c.want_projection)) << c.filter;
  }
}

TEST(ProjectShownFields, RelationsReadWithWhatTheyShow) {
  const ModelFields fields = ReadFields(json::Parse(kModel).as_object());
  const struct {
    const char* projection;
    const char* want;
  } cases[] = {
      {R"({"pump":1,"name":1})", R"({"pump":1,"name":1,"pump.title":1})"},
      {R"({"owner.name":1})", R"({"owner.name":1,"owner":1})"},
      {R"({"name":1})", R"({"name":1})"},
  };
  for (const auto& c : cases) {
    json::object projection = json::Parse(c.projection).as_object();
    ProjectShownFields(projection, fields);
    EXPECT_EQ(json::value(projection), json::Parse(c.want)) << c.projection;
  }
}

}  // namespace
}  // namespace record::query::logic
