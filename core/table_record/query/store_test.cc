// The record query on every engine: projection in, documents out, for each relation family
// and each variant, with the statements one page costs.
#include "core/table_record/query/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/table_record/query/query_test_support.h"
#include "lib/db/client_test_support.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"

namespace table_record::testing {
namespace {

// Seeds a small world of models, assets and records, runs queries on it and compares what comes
// back with expected JSON. The fixture base supplies the client, the context, the project and the
// query object, so each test only has to save data, build an option and call. The table test
// compares whole documents, so an extra key fails it just as a lost one does. Three tests start
// from BuildWorld; the third-form test saves its own two models instead. The three Query forms
// rewrite the projection they are given, so an option is built anew for each such call.
class RecordQueryTest : public RecordWorld {};

// RecordQuery keeps its own Variant private, so the table selects the public method through this
// enum and the switch below.
enum class V { kQuery, kQueryV2, kQueryV3 };

TEST_P(RecordQueryTest, RelationsTable) {
  BuildWorld();
  struct Case {
    const char* name;
    V variant;
    const char* archive;
    std::vector<std::string> ids;
    const char* project;  // the option's projection (JSON)
    const char* want;     // the documents in id order (JSON list)
  };
  // Related records that are not found show in three ways. r5 names asset a9, which does not
  // resolve, so "tableData" stays the text "a9" instead of an object. r1's asset lists d1 and d2,
  // and only d1 comes back in "_department". r2 has no department to attach, so the key is absent,
  // not an empty list. r1's asset also carries "dept" as stored text although the projection names
  // only "serial" and "department.name". "name" is present in every record, as an empty string
  // when it was not asked for.
  const std::vector<Case> cases = {
      {"no projection: id and name only", V::kQuery, "", {"r1", "r4"}, "{}",
       R"([{"id":"r1","name":""},{"id":"r4","name":""}])"},
      {"tableInfo alone: the model with its id; a record of no model keeps its text", V::kQuery, "", {"r1", "r4"},
       R"({"tableInfo":1})", R"([{"id":"r1","name":"","tableInfo":{"id":"m1"}},{"id":"r4","name":"","tableInfo":{"id":"m2"}}])"},
      {"tableData without tableInfo stays an id", V::kQuery, "", {"r1"}, R"({"tableData":1})",
       R"([{"id":"r1","name":"","tableData":"a1"}])"},
      {"tableInfo and tableData; a missing asset keeps its id", V::kQuery, "", {"r1", "r5"},
       R"({"tableInfo.title":1,"tableData":1,"name":1})",
       R"([{"id":"r1","name":"pump 1","tableInfo":{"id":"m1","title":"Pumps"},"tableData":{"id":"a1"}},
           {"id":"r5","name":"ghost","tableInfo":{"id":"m1","title":"Pumps"},"tableData":"a9"}])"},
      {"departments: one existing, one missing; models without a department field still joined", V::kQuery, "",
       {"r1", "r2", "r4"}, R"({"tableInfo":1,"tableData.serial":1,"department.name":1})",
       R"([{"id":"r1","name":"","tableInfo":{"id":"m1"},"tableData":{"id":"a1","serial":"s1","dept":"[\"d1\",\"d2\"]"},
            "_department":[{"id":"d1","name":"Ops"}]},
           {"id":"r2","name":"","tableInfo":{"id":"m1"},"tableData":{"id":"a2","serial":"s2"}},
           {"id":"r4","name":"","tableInfo":{"id":"m2"},"tableData":{"id":"b1","serial":"v-1"}}])"},
      {"creator without password, whatever is asked", V::kQuery, "", {"r1", "r3"},
       R"({"creator.password":1,"creator.oldPwdList":1})",
       R"([{"id":"r1","name":"","creator":{"id":"u1","name":"Ann"}},{"id":"r3","name":""}])"},
      {"parent keys only leave the projection", V::kQuery, "", {"r1"}, R"({"parent":1,"parent.name":1,"name":1})",
       R"([{"id":"r1","name":"pump 1"}])"},
      {"features as stored text", V::kQuery, "", {"r1", "r4"}, R"({"device":1})",
       R"([{"id":"r1","name":"","device":"{\"tags\":[{\"id\":\"t1\"}]}"},{"id":"r4","name":"","device":"[1,2]"}])"},
      {"label: a name field is read, else the show field labels", V::kQueryV2, "", {"r1", "r4"},
       R"({"tableInfo":1,"tableData.name":1})",
       R"([{"id":"r1","name":"","tableInfo":{"id":"m1"},"tableData":{"id":"a1","name":"pump 1"}},
           {"id":"r4","name":"","tableInfo":{"id":"m2"},"tableData":{"id":"b1","serial":"v-1","_label":"v-1"}}])"},
      {"label not asked with 0", V::kQueryV2, "", {"r4"}, R"({"tableInfo":1,"tableData.name":0})",
       R"([{"id":"r4","name":"","tableInfo":{"id":"m2"},"tableData":{"id":"b1"}}])"},
      {"the second form has no department join", V::kQueryV2, "", {"r1"}, R"({"tableInfo":1,"tableData":1,"department.name":1})",
       R"([{"id":"r1","name":"","tableInfo":{"id":"m1"},"tableData":{"id":"a1"}}])"},
      {"TRUE reads the live table", V::kQuery, "TRUE", {"r1"}, R"({"name":1})", R"([{"id":"r1","name":"pump 1"}])"},
      {"true reads the archive copy, absent here", V::kQuery, "true", {"r1"}, R"({"name":1})", "[]"},
  };
  for (const Case& tc : cases) {
    db::QueryOption q;
    json::array ids;
    for (const auto& id : tc.ids) ids.emplace_back(id);
    q.filter = json::object{{"id", ids}};
    // The expected list is compared element by element, so the order of the rows has to be fixed.
    q.sort["id"] = 1;
    q.project = QDoc(tc.project);
    store::RecordPage page;
    switch (tc.variant) {
      case V::kQuery: page = query_->Query(c_, project_, tc.archive, q, Union()); break;
      case V::kQueryV2: page = query_->QueryV2(c_, project_, tc.archive, q, Union()); break;
      case V::kQueryV3: page = query_->QueryV3(c_, project_, tc.archive, q, Union()); break;
    }
    json::array got(page.records.begin(), page.records.end());
    EXPECT_EQ(json::value(got), json::Parse(tc.want)) << tc.name << "\n got " << json::Marshal(got);
    EXPECT_EQ(page.count, 0) << tc.name << ": no count asked";
    // Holds even for the "{}" case: the query adds "id" to the caller's own projection.
    EXPECT_TRUE(q.project.contains("id")) << tc.name;
  }
}

TEST_P(RecordQueryTest, CountAndGroupOfTheCopyTheFlagNames) {
  BuildWorld();
  db::QueryOption q;
  q.with_count = true;
  // A limit below the number of matches separates the two results: the count covers all 5 matches
  // while the page holds 2 records.
  q.limit = 2;
  q.sort["id"] = 1;
  const auto page = query_->Query(c_, project_, "", q, Union());
  EXPECT_EQ(page.count, 5);
  EXPECT_EQ(page.records.size(), 2u);

  // Sorting on the group key makes m1 the first row. Of the five records only r4 belongs to m2, so
  // m1 sums to 4.
  db::QueryOption g = db::QueryOption::FromJson(json::Parse(
      R"({"groupBy":{"model":"tableInfo"},"groupFields":{"n":{"$sum":1}},"sort":{"model":1}})"));
  const auto groups = query_->QueryGroup(c_, project_, "", g, Union());
  ASSERT_EQ(groups.records.size(), 2u);
  EXPECT_EQ(groups.records[0].at("model"), "m1");
  EXPECT_EQ(groups.records[0].at("n").to_number<int64_t>(), 4);
  // The same option can serve twice because QueryGroup takes it as const.
  EXPECT_TRUE(query_->QueryGroup(c_, project_, "true", g, Union()).records.empty()) << "the archive copy is empty";
}

// The joins of a page cost the same statements whatever the page size: one record read,
// one model read, one asset read per distinct model, one department read.
TEST_P(RecordQueryTest, StatementsPerPageStayFlat) {
  BuildWorld();
  // The query under test gets its own layouts and model reads on the logging client, so that their
  // statements are logged as well; query_ would bypass this log.
  StatementLog log([this](int64_t level) { return OpenClient(level); });
  store::RecordQuery query(log.client, model::store::NewRecordLayouts(log.client), model::store::NewReads(log.client));
  const auto statements = [&](std::vector<std::string> ids) {
    // The log keeps growing across calls, so the cost of one query is the difference in its
    // length.
    const size_t start = log.lines->Lines().size();
    db::QueryOption q;
    json::array list(ids.begin(), ids.end());
    q.filter = json::object{{"id", list}};
    q.project = QDoc(R"({"tableInfo.title":1,"tableData.name":1,"department.name":1})");
    query.Query(c_, project_, "", q, Union());
    return log.lines->Lines().size() - start;
  };
  // Warm the layouts, then count.
  statements({"r1"});
  const size_t one = statements({"r1"});
  // Five records over two models: 1 record read, 1 model read, 2 asset reads (m1 and m2) and 1
  // department read make 5. A read issued per record would push this number up.
  const size_t all = statements({"r1", "r2", "r3", "r4", "r5"});
  EXPECT_EQ(one, 4u) << "records, model, assets, departments";
  EXPECT_EQ(all, 5u) << "one more asset read for the second model, nothing per record";
}

// The third form: relations to department-type models attached under the given model's
// own relation field.
TEST_P(RecordQueryTest, ThirdFormAttachesDepartmentTypeRecords) {
  const json::object orgs = QDoc(R"({"id":"m7","title":"Orgs","function":["dataAuth"],
      "schema":{"properties":{"name":{"type":"string"}}}})");
  // The "relate" id on "org" is what connects the projection key "m7.name" to this field.
  const json::object sites = QDoc(R"({"id":"m6","title":"Sites","function":["device"],
      "schema":{"properties":{"name":{"type":"string"},"org":{"type":"array","relate":{"id":"m7"}}}}})");
  SaveModel(orgs, {QDoc(R"({"id":"o1","name":"North"})"), QDoc(R"({"id":"o2","name":"South"})")});
  // The list names o1, which is saved, and o9, which is not; o2 is saved but not named. Only o1
  // may therefore appear in the result.
  SaveModel(sites, {QDoc(R"({"id":"s1","name":"site 1","org":"[\"o1\",\"o9\"]"})")});
  SaveRecord(sites, QDoc(R"({"id":"w1","name":"site 1","tableInfo":"m6","tableData":"s1"})"));
  db::QueryOption q;
  q.filter = json::object{{"id", "w1"}};
  q.project = QDoc(R"({"tableInfo":1,"tableData":1,"m7.name":1})");
  // The model passed is sites itself, because the relation fields are looked up in the given
  // model.
  const auto page = query_->QueryV3(c_, project_, "", q, sites);
  ASSERT_EQ(page.records.size(), 1u);
  // The related record appears under "org", not under "m7", and brings its id although only the
  // name was asked.
  EXPECT_EQ(page.records[0].at("org"), json::Parse(R"([{"id":"o1","name":"North"}])"));
  EXPECT_FALSE(q.project.contains("m7.name"));
}

// TEST_P bodies run only for the parameters a suite is instantiated with, so a new test in this
// suite is run on the engines without further registration.
DB_INSTANTIATE_ON_EVERY_ENGINE(RecordQueryTest);

}  // namespace
}  // namespace table_record::testing
