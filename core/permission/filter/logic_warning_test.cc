// The narrowing of a node filter by a warning node filter, and the fail-closed placement
// of permission alternatives.
#include <gtest/gtest.h>

#include "core/permission/logic.h"
#include "core/permission/filter/logic_support.h"
#include "lib/errors/response_error.h"

namespace permission::logic {
namespace {

// Lets the cases be written as JSON text, read by the same conversion for both filters.
NodeFilter Parse(const char* text) { return NodeFilterFromJson(json::Parse(text)); }

// Each case compares the merged filter as exact JSON text, so the order of entries and ids is
// checked as well as their content. In "both whole" the warning entry is copied as it stands,
// which is why its data is null.
TEST(MergeWarningAndTableDataFilter, NarrowsModelByModel) {
  const struct {
    const char* name;
    const char* user;
    const char* warning;
    const char* merged;
  } cases[] = {
      {"ids both allow", R"([{"tableId":"A","data":[1,2]}])", R"([{"tableId":"A","data":[2,3]}])",
       R"([{"all":false,"data":[2],"tableId":"A"}])"},
      {"whole user model", R"([{"tableId":"A","all":true}])", R"([{"tableId":"A","data":[3,3]}])",
       R"([{"all":false,"data":[3],"tableId":"A"}])"},
      {"whole warning model", R"([{"tableId":"A","data":[1]}])", R"([{"tableId":"A","all":true}])",
       R"([{"all":false,"data":[1],"tableId":"A"}])"},
      {"both whole", R"([{"tableId":"A","all":true}])", R"([{"tableId":"A","all":true}])",
       R"([{"all":true,"data":null,"tableId":"A"}])"},
      {"a model the user lacks is dropped", R"([{"tableId":"A","data":[1]}])",
       R"([{"tableId":"B","data":[5]},{"tableId":"A","data":[1]}])", R"([{"all":false,"data":[1],"tableId":"A"}])"},
      {"a later whole entry does not widen", R"([{"tableId":"A","data":[1]},{"tableId":"A","all":true}])",
       R"([{"tableId":"A","data":[1,2]}])", R"([{"all":false,"data":[1],"tableId":"A"}])"},
      {"later record entries add ids", R"([{"tableId":"A","data":[1]},{"tableId":"A","data":[2]}])",
       R"([{"tableId":"A","data":[2]}])", R"([{"all":false,"data":[2],"tableId":"A"}])"},
      {"text and number ids differ", R"([{"tableId":"A","data":["1"]}])", R"([{"tableId":"A","data":[1,"1"]}])",
       R"([{"all":false,"data":["1"],"tableId":"A"}])"},
      {"a model named twice gives two entries", R"([{"tableId":"A","all":true}])",
       R"([{"tableId":"A","data":[1]},{"tableId":"A","data":[2]}])",
       R"([{"all":false,"data":[1],"tableId":"A"},{"all":false,"data":[2],"tableId":"A"}])"},
      {"an empty warning filter", R"([{"tableId":"A","all":true}])", "[]", "[]"},
  };
  for (const auto& tc : cases) {
    NodeFilter got = TableData::mergeWarningAndTableDataFilter(Parse(tc.user), Parse(tc.warning));
    // The case name is printed on a mismatch, as the loop shares one expectation.
    EXPECT_EQ(json::Marshal(ToJson(got)), tc.merged) << tc.name;
  }
}

// Covers the three placements that are accepted, then the inputs that must be refused with an
// error before any query could run.
TEST(AddAlternatives, RefusesWhatWouldNotStandAsACondition) {
  // Returns the whole rewritten query as text, so a change to the caller's own conditions would
  // show too.
  auto place = [](const char* query, const char* alternatives) {
    json::object q = json::Parse(query).as_object();
    detail::AddAlternatives(q, json::Parse(alternatives).as_array(), db::Dialect::kSQLite);
    return json::Marshal(q);
  };
  EXPECT_EQ(place("{}", R"([{"creator":"u"}])"), R"({"filter":{"$or":[{"creator":"u"}]}})");
  // An empty list is a valid condition that matches nothing, so it is placed like any other and
  // not refused.
  EXPECT_EQ(place(R"({"filter":{"a":1}})", R"([{"creator":[]}])"), R"({"filter":{"$or":[{"creator":[]}],"a":1}})");
  // The caller's "$or" and the permission "$or" become separate conjuncts. Joined in one list, a
  // record with a = 1 would pass without having creator u. The existing "$and" member b = 2 is
  // kept in front.
  EXPECT_EQ(place(R"({"filter":{"$or":[{"a":1}],"$and":[{"b":2}]}})", R"([{"creator":"u"}])"),
            R"({"filter":{"$and":[{"b":2},{"$or":[{"a":1}]},{"$or":[{"creator":"u"}]}]}})");
  // In turn: an "$in" whose operand is no list, an empty condition, which would hold for every
  // record, an alternative that is no object, and a caller "$or" and "$and" that are not lists.
  for (const auto& [query, alternatives] : std::vector<std::pair<const char*, const char*>>{
           {"{}", R"([{"creator":{"$in":"u"}}])"},
           {"{}", R"([{}])"},
           {"{}", R"([7])"},
           {R"({"filter":{"$or":{"a":1}}})", R"([{"creator":"u"}])"},
           {R"({"filter":{"$and":"x"}})", R"([{"creator":"u"}])"},
       }) {
    try {
      place(query, alternatives);
      // Reached only when the placement did not throw, which is itself the failure.
      ADD_FAILURE() << query << " " << alternatives;
    } catch (const errors::ResponseError& e) {
      // Status and code are both checked, so an error of another origin does not pass as the
      // refusal.
      EXPECT_EQ(e.status_code(), 400);
      EXPECT_EQ(e.code(), errors::ErrBadRequest.code());
    }
  }
}

}  // namespace
}  // namespace permission::logic
