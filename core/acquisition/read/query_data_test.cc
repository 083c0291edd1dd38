/*
 * Checks QueryData from both ends: the option that reaches the record read, and the records that
 * come back annotated. SetUp puts a model with mixed property kinds, a related model, two records
 * and one table record. Run answers the records and Received the option, so the filter and time
 * tests compare conditions while the annotation and settings tests compare members of the answer.
 * The last test covers refusals for a model that can't be found.
 */
#include <gtest/gtest.h>

#include "core/acquisition/acquisition_test_support.h"
#include "lib/util/scoped_local_zone.h"

namespace acquisition::testing {
namespace {

// The properties differ so that one model reaches several paths: name carries listFields and gives
// the label, made has the date format that code lacks, and parent names title as its relateName,
// which adds parent.title to the projection of a filter on parent.
constexpr const char* kQueriedPumps = R"({"id":"m1","title":"Pumps","function":["device","computed"],
  "schema":{"form":["code","name"],"properties":{
    "name":{"type":"string","listFields":true},
    "code":{"type":"string"},
    "made":{"type":"string","format":"date"},
    "tags":{"type":"array"},
    "alarm":{"type":"object","relateTo":"Warning"},
    "parent":{"type":"object","relate":{"id":"p1","relateName":"title"}},
    "line":{"type":"object","relate":{"id":"p2","fields":[{"key":"code"}]}},
    "plant":{"type":"array","relate":{"id":"plant"}}}}})";

class QueryDataTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    // A return from the base SetUp doesn't end this override, so the client is checked here before
    // anything is put.
    if (!client_) return;
    PutModel(Doc(kQueriedPumps));
    PutModel(Doc(R"({"id":"plant","title":"Plants","function":["dataAuth"]})"));
    // a1 holds its relations in three shapes: a bare id for parent, an object for line and a list
    // for plant. a2 leaves tags, alarm, line and plant as empty text.
    PutRecords("m1", {{{"id", "a1"},
                       {"name", "Pump"},
                       {"code", "P-1"},
                       {"made", "2024-05-01 00:00:00"},
                       {"tags", "[1,2]"},
                       {"creator", "u1"},
                       {"alarm", R"({"confirmUser":"gone"})"},
                       {"parent", "b1"},
                       {"line", R"({"id":"l1"})"},
                       {"plant", R"([{"id":"d1"}])"},
                       {"lastSeen", "0001-01-01 00:00:00"}},
                      {{"id", "a2"},
                       {"name", "Valve"},
                       {"code", "V-1"},
                       {"made", "2024-06-01 00:00:00"},
                       {"tags", ""},
                       {"creator", "u2"},
                       {"alarm", ""},
                       {"parent", "b2"},
                       {"line", ""},
                       {"plant", ""},
                       {"lastSeen", "2024-06-01 00:00:00"}}});
    // tableData ties this row to a1 and tableInfo to the model; a2 gets none. The empty device
    // text is answered as {} and the computed text as the list [1].
    PutRecords("table_record", {{{"id", "t1"}, {"tableData", "a1"}, {"tableInfo", "m1"}, {"device", ""},
                                 {"computed", "[1]"}}});
  }

  json::array Run(const std::string& query) {
    json::value result;
    acquire_->QueryData(c_, project_, "m1", json::Parse(query), &result);
    return result.as_array();
  }
  // The query the record read received; the read itself may refuse it.
  db::QueryOption Received(const std::string& query) {
    // The query must get as far as the record read. One refused earlier would hand back the
    // previous call's option, and on a first call back() would act on an empty list, which is
    // undefined.
    try {
      Run(query);
    } catch (const errors::ResponseError&) {
    }
    return data_->received.back();
  }
};

TEST_P(QueryDataTest, FiltersAreRewrittenForTheModel) {
  struct Case {
    const char* filter;
    const char* received;
    std::vector<const char*> projected;
  };
  // A condition moves to the relation's own key when its value is a text or an operator object: b1
  // and the $in list move, while the number 5 and an object without an operator stay under
  // parentId. parent.id is projected in either case. Conditions inside $and and $or, even an $or
  // within an $and, are rewritten too.
  const Case cases[] = {
      {R"({"parentId":"b1"})", R"({"parent":"b1"})", {"parent.id"}},
      {R"({"parent":"b1"})", R"({"parent":"b1"})", {"parent", "parent.id", "parent.title"}},
      {R"({"parentId":5})", R"({"parentId":5})", {"parent.id"}},
      {R"({"parentId":{"id":"b1"}})", R"({"parentId":{"id":"b1"}})", {"parent.id"}},
      {R"({"lineId":{"$in":["l1"]}})", R"({"line":{"$in":["l1"]}})", {"line.id"}},
      {R"({"$or":[{"line.code":"L"}]})", R"({"$or":[{"line.code":"L"}]})", {"line", "line.code"}},
      {R"({"creatorId":"u1"})", R"({"creator":"u1"})", {"creator.id", "creator.name"}},
      {R"({"$and":[{"creatorId":"u1"}]})", R"({"$and":[{"creator":"u1"}]})", {"creator.id", "creator.name"}},
      {R"({"$or":[{"modifyUserId":"u1"}]})", R"({"$or":[{"modifyUser":"u1"}]})", {"modifyUser.id", "modifyUser.name"}},
      {R"({"$and":[{"$or":[{"creatorId":"u1"}]}]})", R"({"$and":[{"$or":[{"creator":"u1"}]}]})", {"creator.id"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.filter);
    const db::QueryOption q = Received(std::string(R"({"filter":)") + k.filter + "}");
    EXPECT_EQ(json::Marshal(q.filter), json::Marshal(json::Parse(k.received)));
    // Checks presence alone, so a case may leave keys out; the last one names creator.id without
    // creator.name.
    for (const char* key : k.projected) EXPECT_TRUE(q.project.contains(key)) << key << " in " << json::Marshal(q.project);
  }
  json::array found = Run(R"({"filter":{"parentId":"b1"}})");
  ASSERT_EQ(found.size(), 1u) << "the rewritten filter reads the record";
  EXPECT_EQ(found.at(0).at("id"), json::value("a1"));
}

// The key decides how a time text is treated. made has the date format, so 2024-05-15 gains
// 00:00:00; code is a plain string, so a text with month 13 passes unchanged; createTime refuses
// that same text with status 400.
TEST_P(QueryDataTest, TimeTextsOfConditions) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  const db::QueryOption q = Received(R"({"filter":{"made":{"$gte":"2024-05-15"},"code":{"$ne":"2024-13-01"}}})");
  EXPECT_EQ(json::Marshal(q.filter.at("made")), R"({"$gte":"2024-05-15 00:00:00"})") << "a date property";
  EXPECT_EQ(json::Marshal(q.filter.at("code")), R"({"$ne":"2024-13-01"})");

  const Refusal creation = RefusalOf([&] { Run(R"({"filter":{"createTime":{"$gte":"2024-13-01"}}})"); });
  EXPECT_EQ(creation.code, 120050006);
  EXPECT_EQ(creation.status, 400);
  EXPECT_NO_THROW(Run(R"({"filter":{"made":{"$gte":"not a date"}}})")) << "a formatted property keeps its text";
}

TEST_P(QueryDataTest, RecordsAreAnnotated) {
  json::array records = Run(R"({"sort":{"id":1},"project":{"code":1,"tags":1,"parent":1,"line":1,"plant":1,
                                 "alarm":1,"lastSeen":1,"_settings":1}})");
  ASSERT_EQ(records.size(), 2u);
  const json::object& a1 = records.at(0).as_object();
  EXPECT_EQ(a1.at("editPermission"), json::value(true));
  EXPECT_EQ(a1.at("deletePermission"), json::value(true));
  EXPECT_EQ(a1.at("_table"), json::value("m1"));
  EXPECT_EQ(a1.at("_label"), json::value("Pump"));
  EXPECT_FALSE(a1.contains("name")) << "the label field joins only for the label";
  EXPECT_EQ(json::Marshal(a1.at("tags")), "[1,2]");
  EXPECT_FALSE(a1.contains("lastSeen")) << "the zero time is left out";
  // An entry is the relate id, a bar and the related record's id, so line's {"id":"l1"} gives
  // p2|l1. Order counts in this comparison: line comes before parent although the schema and the
  // projection name parent first.
  EXPECT_EQ(json::Marshal(a1.at("_parent")), R"(["p2|l1","p1|b1","plant|d1"])") << "every parent relation";
  EXPECT_TRUE(a1.at("alarm").at("confirmUser").is_null()) << "an unreadable user leaves null";
  EXPECT_EQ(json::Marshal(a1.at("_departmentInfo")), R"([{"id":"d1","table":"plant"}])");
  EXPECT_EQ(json::Marshal(a1.at("_settings")), R"({"computed":[1],"device":{}})");
  EXPECT_FALSE(records.at(1).as_object().contains("_settings")) << "an asset without a table record";

  json::array labelled = Run(R"({"sort":{"id":1},"project":{"name":1}})");
  EXPECT_EQ(labelled.at(0).at("name"), json::value("Pump")) << "a projected label field stays";
}

TEST_P(QueryDataTest, FeatureSettingsFollowTheProjection) {
  struct Case {
    const char* project;
    const char* settings;  // of a1; empty: none attached
  };
  // _settings.device narrows the member to device although a computed value is stored too. Without
  // a _settings key the member is absent, not empty.
  const Case cases[] = {
      {R"({"_settings":1})", R"({"computed":[1],"device":{}})"},
      {R"({"_settings.device":1})", R"({"device":{}})"},
      {R"({"code":1})", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.project);
    json::array records = Run(std::string(R"({"filter":{"id":"a1"},"project":)") + k.project + "}");
    ASSERT_EQ(records.size(), 1u);
    const json::object& a1 = records.at(0).as_object();
    if (*k.settings == '\0') {
      EXPECT_FALSE(a1.contains("_settings"));
    } else {
      EXPECT_EQ(json::Marshal(a1.at("_settings")), k.settings);
    }
  }
  // The list is not cleared between cases, so the count covers the whole loop: 1 + 1 + 0 = 2.
  EXPECT_EQ(assets_->received.size(), 2u) << "one per-asset read per query, none when no feature is asked";
}

TEST_P(QueryDataTest, GroupedRowsAreAnsweredAsRead) {
  data_->grouped = {Doc(R"({"_id":"P-1","count":1})")};
  json::array rows = Run(R"({"groupBy":{"_id":"code"},"groupFields":{"count":{"$sum":1}}})");
  // The whole text is compared, so a _table, _label or permission member added to a grouped row
  // would fail here.
  EXPECT_EQ(json::Marshal(rows), R"([{"_id":"P-1","count":1}])");
}

TEST_P(QueryDataTest, ModelMustExist) {
  // Filled beforehand, so a refusal that cleared or replaced the result would show.
  json::value result = json::object{{"kept", true}};
  EXPECT_EQ(RefusalOf([&] { acquire_->QueryData(c_, project_, " ", json::object(), &result); }).code, 120010006);
  EXPECT_EQ(RefusalOf([&] { acquire_->QueryData(c_, project_, "nope", json::object(), &result); }).code, 120010007);
  EXPECT_EQ(result, (json::object{{"kept", true}}));
  EXPECT_TRUE(data_->received.empty()) << "nothing is read before the check";
}

ACQUISITION_INSTANTIATE(QueryDataTest);

}  // namespace
}  // namespace acquisition::testing
