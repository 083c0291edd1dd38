/*
 * Checks the filter rewrites by applying each to a small parsed filter and comparing the complete
 * result, so a lost, moved or reordered condition fails as well as a missing one. One table covers
 * the merge types for id lists, a second runs the four functions for alternatives, and a third
 * covers reading a field out of an expression.
 */
#include "lib/util/filter_rewrite.h"

#include <gtest/gtest.h>

#include <functional>

namespace util::query {
namespace {

json::array Alternatives() { return json::Parse(R"([{"dept": "d1"}, {"dept": "d2"}])").as_array(); }

// The rows pair each merge type with what the filter already holds: a plain "id", other fields, an
// existing list, or a single value where a list is expected. The null row tells a stored null,
// which stays as the first element, from an absent key, which leaves no trace. The "xor" rows show
// that an unknown type changes nothing, with or without an "id".
TEST(FilterRewriteTest, RelateFieldQueryToIDQuery) {
  struct Case {
    const char* filter;
    const char* merge_type;
    const char* want;
  } cases[] = {
      {R"({"id": "x"})", "and", R"({"$and": [{"id": "x"}, {"id": {"$in": ["a", "b"]}}]})"},
      {R"({"id": "x"})", "or", R"({"$and": [{"id": "x"}], "$or": [{"id": {"$in": ["a", "b"]}}]})"},
      {R"({"id": "x"})", "orInAnd", R"({"$and": [{"id": "x"}], "$or": [{"id": {"$in": ["a", "b"]}}]})"},
      {R"({"n": 1})", "and", R"({"n": 1, "$and": [{"id": {"$in": ["a", "b"]}}]})"},
      {R"({"$or": [{"k": 1}]})", "or", R"({"$or": [{"k": 1}, {"id": {"$in": ["a", "b"]}}]})"},
      {R"({"$and": {"k": 1}})", "and", R"({"$and": [{"k": 1}, {"id": {"$in": ["a", "b"]}}]})"},  // single value kept
      {R"({"$and": 5, "id": "x"})", "and", R"({"$and": [5, {"id": "x"}, {"id": {"$in": ["a", "b"]}}]})"},
      {R"({"$and": null})", "and", R"({"$and": [null, {"id": {"$in": ["a", "b"]}}]})"},
      {R"({"id": "x"})", "xor", R"({"id": "x"})"},
      {R"({})", "xor", R"({})"},
  };
  for (const auto& c : cases) {
    json::object filter = json::Parse(c.filter).as_object();
    // The operator and the ids are the same for all rows, so differences between the results come
    // from the filter and the merge type alone.
    RelateFieldQueryToIDQuery(filter, c.merge_type, "$in", {"a", "b"});
    EXPECT_EQ(json::value(filter), json::Parse(c.want)) << c.filter << " " << c.merge_type;
  }
}

TEST(FilterRewriteTest, AlternativeLists) {
  using Rewrite = std::function<void(json::object&)>;
  // These wrappers give the four functions one signature with the same alternatives, so that a
  // single table can hold the function to call next to its input.
  Rewrite query_or = [](json::object& f) { RelateFieldQueryToTableDataQueryOr(f, Alternatives()); };
  Rewrite dept_or = [](json::object& f) { RelateFieldQueryToTableDataQueryDeptOr(f, Alternatives()); };
  Rewrite dept_and = [](json::object& f) { RelateFieldQueryToTableDataQueryDeptAnd(f, Alternatives()); };
  Rewrite or_in_and = [](json::object& f) { RelateFieldQueryToTableDataQueryDeptOrInAnd(f, Alternatives()); };
  // Has to stay the same JSON as Alternatives(): one is what the functions receive, the other what
  // the expected texts contain.
  const char* alts = R"([{"dept": "d1"}, {"dept": "d2"}])";
  // Puts the alternatives between two halves of a JSON text: with(R"({"$or": )", "}") gives
  // {"$or": [{"dept": "d1"}, {"dept": "d2"}]}. Taking before as std::string is what makes the +
  // work on literals.
  auto with = [&](std::string before, std::string after) { return before + alts + after; };
  struct Case {
    // Printed on failure, as several rows share the same filter and differ only in the function.
    const char* name;
    Rewrite rewrite;
    const char* filter;
    std::string want;
  } cases[] = {
      {"or on empty", query_or, "{}", with(R"({"$or": )", "}")},
      {"or on $or", query_or, R"({"$or": [{"a": 1}, {"b": 2}]})",
       with(R"({"$and": [{"$or": [{"a": 1}, {"b": 2}]}, {"$or": )", "}]}")},
      {"or on fields", query_or, R"({"n": 1})", with(R"({"n": 1, "$and": [{"$or": )", "}]}")},
      {"or on single $and", query_or, R"({"n": 1, "$and": {"m": 2}})",
       with(R"({"n": 1, "$and": [{"m": 2}, {"$or": )", "}]}")},
      {"dept or on empty", dept_or, "{}", "{}"},
      {"dept or on $or", dept_or, R"({"$or": [{"a": 1}, {"b": 2}]})",
       R"({"$or": [{"a": 1}, {"b": 2}, {"dept": "d1"}, {"dept": "d2"}]})"},
      {"dept or on fields", dept_or, R"({"n": 1})", with(R"({"n": 1, "$and": [{"$or": )", "}]}")},
      {"dept and on empty", dept_and, "{}", with(R"({"$and": [{"$or": )", "}]}")},
      {"dept and on $and", dept_and, R"({"$and": [{"a": 1}]})", with(R"({"$and": [{"a": 1}, {"$or": )", "}]}")},
      {"or in and without $or", or_in_and, R"({"a": 1})", with(R"({"a": 1, "$or": )", "}")},
      {"or in and with $or", or_in_and, R"({"$or": [{"a": 1}]})", R"({"$or": [{"a": 1}, {"dept": "d1"}, {"dept": "d2"}]})"},
      {"or in and with single $or", or_in_and, R"({"$or": {"a": 1}})",
       R"({"$or": [{"a": 1}, {"dept": "d1"}, {"dept": "d2"}]})"},
  };
  for (const auto& c : cases) {
    json::object filter = json::Parse(c.filter).as_object();
    c.rewrite(filter);
    EXPECT_EQ(json::value(filter), json::Parse(c.want)) << c.name;
  }
}

// Beyond the plain forms, the rows fix the edges: an unclosed "(" returns the whole text, only the
// first pair of parentheses counts, and a ")" ahead of the first "(" is ignored.
TEST(FilterRewriteTest, GetDataQueryField) {
  struct Case {
    const char* data;
    const char* want;
  } cases[] = {
      {R"(mean("value"))", "value"}, {"max(time) as time", "time"}, {"value", "value"},
      {"a(b", "a(b"},                {"f(x) + g(y)", "x"},          {"a)b(c)", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDataQueryField(c.data), c.want) << c.data;
}

}  // namespace
}  // namespace util::query
