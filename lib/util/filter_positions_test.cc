// The walk over the four filter positions: where each id condition lands, and the forms
// refused before anything is read.
#include "lib/util/filter_positions.h"

#include <gtest/gtest.h>

#include "lib/errors/response_error.h"

namespace util::query {
namespace {

// Rewrites "usersId" as the list queries do, with u1 -> [r1, r2] and u2 -> [r3].
std::vector<IdCondition> RewriteUsers(json::object& doc, FilterPosition) {
  const json::value* v = doc.if_contains("usersId");
  if (v == nullptr) return {};
  std::vector<IdCondition> out;
  for (const auto& [op, users] : RelatedIdLists("usersId", *v)) {
    json::array ids;
    for (const auto& u : users) {
      if (u == "u1") {
        ids.emplace_back("r1");
        ids.emplace_back("r2");
      }
      if (u == "u2") ids.emplace_back("r3");
    }
    out.push_back({op, std::move(ids)});
  }
  doc.erase("usersId");
  return out;
}

TEST(FilterPositions, IdConditionsAreConjunctsOfTheDocumentThatHeldTheKey) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      // P1, every value form
      {R"({"usersId":"u1"})", R"({"$and":[{"id":{"$in":["r1","r2"]}}]})"},
      {R"({"usersId":{"$eq":"u1"}})", R"({"$and":[{"id":{"$in":["r1","r2"]}}]})"},
      {R"({"usersId":{"$nin":["u1"]}})", R"({"$and":[{"id":{"$nin":["r1","r2"]}}]})"},
      {R"({"usersId":{"$in":["u1","u2"],"$nin":["u2"]}})",
       R"({"$and":[{"id":{"$in":["r1","r2","r3"]}},{"id":{"$nin":["r3"]}}]})"},
      {R"({"usersId":"u0","name":"a"})", R"({"name":"a","$and":[{"id":{"$in":[]}}]})"},
      // P2: one more conjunct of the whole filter; a single document under "$and" is a list of it
      {R"({"$and":[{"usersId":"u2"},{"name":"a"}]})", R"({"$and":[{},{"name":"a"},{"id":{"$in":["r3"]}}]})"},
      {R"({"$and":{"usersId":"u2"}})", R"({"$and":[{},{"id":{"$in":["r3"]}}]})"},
      // P3 and P4: a conjunct of the alternative, never one more alternative
      {R"({"$and":[{"$or":[{"usersId":"u1"},{"name":"b"}]}]})",
       R"({"$and":[{"$or":[{"$and":[{"id":{"$in":["r1","r2"]}}]},{"name":"b"}]}]})"},
      {R"({"$or":[{"usersId":"u1","name":"a"},{"name":"b"}]})",
       R"({"$or":[{"name":"a","$and":[{"id":{"$in":["r1","r2"]}}]},{"name":"b"}]})"},
      {R"({"$or":[{"usersId":"u2","$and":{"name":"a"}}]})",
       R"({"$or":[{"$and":[{"name":"a"},{"id":{"$in":["r3"]}}]}]})"},
      // deeper nesting is not visited
      {R"({"$or":[{"$or":[{"usersId":"u1"}]}]})", R"({"$or":[{"$or":[{"usersId":"u1"}]}]})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    json::object filter = json::Parse(tc.in).as_object();
    RewriteAtPositions(filter, RewriteUsers);
    EXPECT_EQ(json::value(filter), json::Parse(tc.out)) << json::Marshal(filter);
  }
}

TEST(FilterPositions, FormsThatWouldWidenOrVanishAreRefused) {
  for (const char* in : {
           R"({"usersId":{"$ne":"u1"}})",      // an operator without a list
           R"({"usersId":{"name":"x"}})",      // a document without operators
           R"({"usersId":["u1"]})",            // a bare list
           R"({"usersId":7})",                 // a number
           R"({"usersId":null})",              //
           R"({"usersId":{}})",                //
           R"({"$and":"x"})",                  // "$and" that is no list
           R"({"$or":{"usersId":"u1"}})",      // "$or" that is no list
           R"({"$or":[{"usersId":"u1","$and":7}]})",
       }) {
    SCOPED_TRACE(in);
    json::object filter = json::Parse(in).as_object();
    try {
      RewriteAtPositions(filter, RewriteUsers);
      ADD_FAILURE() << "accepted: " << json::Marshal(filter);
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), 400);
    }
  }
}

TEST(FilterPositions, ColumnCheckAndKeysAtPositions) {
  const auto role_column = [](std::string_view c) { return c == "id" || c == "name" || c == "dashboard"; };
  for (const char* ok : {R"({"name":"a","$and":[{"id":{"$in":[]}}],"$or":[{"dashboard.x":1}]})", R"({})"}) {
    EXPECT_NO_THROW(CheckFilterColumns(json::Parse(ok).as_object(), role_column)) << ok;
  }
  for (const char* bad : {R"({"users.name":"x"})", R"({"$or":[{"nope":1}]})", R"({"$where":"1"})",
                          R"({"$and":[{"name":"a"},3]})", R"({"$or":{"name":"a"}})"}) {
    EXPECT_THROW(CheckFilterColumns(json::Parse(bad).as_object(), role_column), errors::ResponseError) << bad;
  }

  std::vector<std::string> keys;
  ForEachKeyAtPositions(json::Parse(R"({"a":1,"$and":[{"b":1,"$or":[{"c":1}]}],"$or":[{"d":1,"$or":[{"e":1}]}]})")
                            .as_object(),
                        [&](std::string_view k) { keys.emplace_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "$and", "$or", "b", "$or", "c", "d", "$or"}));
}

}  // namespace
}  // namespace util::query
