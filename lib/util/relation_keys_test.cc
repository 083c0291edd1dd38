// The relation id keys moved onto their relations at the four filter positions, and what
// becomes of a top-level "$and" or "$or" that is no list under each walk.
#include "lib/util/relation_keys.h"

#include <gtest/gtest.h>

#include "lib/errors/response_error.h"

namespace util::query {
namespace {

constexpr RelationKey kCatalogAndCreator[] = {{"catalogId", "catalog"}, {"creatorId", "creator"}};

TEST(RelationKeysTest, MovesTextsAndOperatorDocumentsAtEveryPosition) {
  for (NonList non_list : {NonList::kRefused, NonList::kPassed}) {
    json::object filter = json::Parse(R"({"creatorId":{"id":"u"},"catalogId":"c","$and":[{"creatorId":"u",
      "x$or":[{"catalogId":{"$ne":"c"}}]}],"$or":[{"creatorId":{"$in":["u"]}}]})").as_object();
    json::object projection;
    MoveRelationIds(filter, kCatalogAndCreator, projection, PlainValue::kStays, non_list);
    // A document without an operator stays under its key.
    EXPECT_EQ(json::Marshal(filter), R"({"$and":[{"creator":"u","x$or":[{"catalog":{"$ne":"c"}}]}],)"
                                     R"("$or":[{"creator":{"$in":["u"]}}],"catalog":"c","creatorId":{"id":"u"}})");
    EXPECT_EQ(json::Marshal(projection), R"({"catalog.id":1,"catalog.name":1,"creator.id":1,"creator.name":1})");
  }
}

TEST(RelationKeysTest, ListsThatAreNoListsAreRefusedOrPassedAsTheyCame) {
  struct Case {
    const char* in;
    const char* passed;   // the filter after the walk that passes them
    const char* refused;  // after the refusing walk; null: 400
  };
  const Case cases[] = {
      {R"({"$and":{"creatorId":"u"}})", R"({"$and":{"creatorId":"u"}})", R"({"$and":[{"creator":"u"}]})"},
      {R"({"$and":"x","catalogId":"c"})", R"({"$and":"x","catalog":"c"})", nullptr},
      {R"({"$or":{"creatorId":"u"}})", R"({"$or":{"creatorId":"u"}})", nullptr},
      {R"({"$or":7,"creatorId":"u"})", R"({"$or":7,"creator":"u"})", nullptr},
  };
  for (const auto& tc : cases) {
    json::object passed = json::Parse(tc.in).as_object();
    json::object projection;
    MoveRelationIds(passed, kCatalogAndCreator, projection, PlainValue::kStays, NonList::kPassed);
    EXPECT_EQ(json::value(passed), json::Parse(tc.passed)) << tc.in;

    json::object refused = json::Parse(tc.in).as_object();
    if (tc.refused == nullptr) {
      try {
        MoveRelationIds(refused, kCatalogAndCreator, projection);
        ADD_FAILURE() << tc.in << " was not refused";
      } catch (const errors::ResponseError& e) {
        EXPECT_EQ(e.code(), errors::ErrBadRequest.code()) << tc.in;
      }
    } else {
      MoveRelationIds(refused, kCatalogAndCreator, projection);
      EXPECT_EQ(json::value(refused), json::Parse(tc.refused)) << tc.in;
    }
  }
}

}  // namespace
}  // namespace util::query
