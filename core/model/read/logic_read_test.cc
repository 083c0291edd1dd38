// The model list and read: who sees which model, the answered form of the documents, the
// filter keys rewritten for the store, and the warning service's global rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/model/face/model_document.h"
#include "core/model/read/logic_read_test_support.h"
#include "core/model/read/model_reads.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;
using ModelIds = std::vector<std::string>;

// Seeds one catalog, five users and three models, chosen so that each rule of visibility has its
// own user: u1 created m1, u2 is granted m2, u3 has neither, and two administrators see
// everything.
class ModelReadTest : public testing::ModelLogicTest {
 protected:
  void SetUp() override {
    ModelLogicTest::SetUp();
    // An early return or skip in the base SetUp ends only that function, so the null client has to
    // be checked again before it is used.
    if (!client_) return;
    // The base fixture creates the user, role and link tables only; the catalog table must exist
    // before its row is saved.
    client_->UpdateTable(c_, project_, entity::CatalogSchema().TableName(), entity::CatalogSchema().Table());
    entity::Row catalog = entity::CatalogSchema().NewRow();
    catalog.Set("id", std::string("c1"));
    catalog.Set("name", std::string("泵房"));
    Save(entity::CatalogSchema(), {catalog});
    AddRole("rs", "超级管理员");
    AddRole("r1", "operator");
    // One administrator has the role without the super flag and the next has the flag without a
    // role, so each way of being recognised is tested by itself.
    AddUser("admin", {"rs"}, false, {});
    AddUser("super", {}, true, {});
    AddUser("u1", {"r1"}, false, {});
    AddUser("u2", {"r1"}, false, {"m2", "gone"});
    AddUser("u3", {"r1"}, false, {});
    // Both points carry a setting of their own, which lets the rule tests tell a replaced setting
    // from an untouched one.
    SaveModel(Doc(R"({"id":"m1","title":"泵","creator":"u1","catalog":"c1","function":["device"],
      "device":{"driver":"d","tags":[{"id":"t1","timeoutWarn":{"level":1}},{"id":"t2","sameValueWarn":{"level":2}}]}})"));
    // The model lists "computed" as a feature but stores no value for it; the projection test
    // relies on that gap.
    SaveModel(Doc(R"({"id":"m2","title":"阀","creator":"admin","function":["device","computed"],
      "device":{"driver":"d","tags":[{"id":"t1","timeoutWarn":{"level":1}}]}})"));
    SaveModel(Doc(R"({"id":"m3","title":"区","creator":"admin","function":[]})"));
  }

  logic::Page List(const std::string& user, const std::string& query = "{}") {
    return logic_->Query(c_, project_, user, db::QueryOption::FromJson(json::Parse(query)));
  }
  // Sorted because the queries mostly name no order, and the engines may then return rows
  // differently.
  ModelIds Listed(const std::string& user, const std::string& query = "{}") {
    ModelIds ids;
    for (const auto& doc : List(user, query).models) ids.emplace_back(doc.at("id").as_string());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Keeps three outcomes apart: the stored value, which may be JSON null, "<absent>" for a point
  // without the key, and "<no tag>" for a missing point. A rule without its setting writes null,
  // so null must not look like a missing key.
  json::value TagOf(const json::object& doc, const std::string& tag, const std::string& key) {
    for (const auto& t : doc.at("device").at("tags").as_array()) {
      if (t.at("id") == json::value(tag)) return t.as_object().contains(key) ? t.at(key) : json::value("<absent>");
    }
    return json::value("<no tag>");
  }
};

TEST_P(ModelReadTest, EachCallerSeesItsModels) {
  struct Case {
    std::string user;
    ModelIds listed;
  };
  const Case cases[] = {
      {kRoot, {"m1", "m2", "m3"}},  // no user row: still every model
      {"admin", {"m1", "m2", "m3"}},
      {"super", {"m1", "m2", "m3"}},
      {"u1", {"m1"}},  // created
      {"u2", {"m2"}},  // granted; the granted id naming no model is left out
      {"u3", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(Listed(c.user), c.listed);
    // The total has to count visible models only: for u2 it is 1, neither 3 for the whole table
    // nor 2 for the granted ids.
    const logic::Page page = List(c.user, R"({"withCount":true})");
    EXPECT_EQ(page.total, static_cast<int64_t>(c.listed.size()));
    for (const std::string id : {"m1", "m2", "m3"}) {
      const bool visible = std::find(c.listed.begin(), c.listed.end(), id) != c.listed.end();
      // Reading a hidden model does not throw; it answers a document without an id, just as an id
      // that names no model does.
      const json::object doc = logic_->Get(c_, project_, id, c.user);
      EXPECT_EQ(doc.contains("id"), visible) << id;
      if (visible) {
        EXPECT_EQ(doc.at("id"), json::value(id));
      }
    }
  }
  // The caller's own id condition stands beside the visible ids: it cannot widen them.
  EXPECT_EQ(Listed("u1", R"({"filter":{"id":"m2"}})"), ModelIds{});
  // The same kind of filter on a visible id still finds its model, so the empty list above comes
  // from the visibility condition and not from a filter that fails to match.
  EXPECT_EQ(Listed("u1", R"({"filter":{"id":"m1"}})"), ModelIds{"m1"});

  db::QueryOption q = db::QueryOption::FromJson(json::Parse(R"({"filter":{"id":"m2"}})"));
  EXPECT_FALSE(logic_->filterPermission(c_, project_, "admin", q));
  EXPECT_EQ(json::Marshal(q.filter), R"({"id":"m2"})") << "an administrator's query is left as it is";
  // True is the result for a user with no visible model, and the filter stays as it was. The same
  // q can therefore go on to the u1 check, which expects the original condition inside its $and.
  EXPECT_TRUE(logic_->filterPermission(c_, project_, "u3", q));
  EXPECT_EQ(json::Marshal(q.filter), R"({"id":"m2"})");
  EXPECT_FALSE(logic_->filterPermission(c_, project_, "u1", q));
  EXPECT_EQ(json::Marshal(q.filter), R"({"$and":[{"id":"m2"},{"id":{"$in":["m1"]}}]})");

  // Stays set for the rest of the test, so it comes last; each test gets a new fixture with reads
  // working again.
  logins_->fail = true;
  EXPECT_EQ(CodeOf([&] { List("u1"); }), 120080001);
  EXPECT_EQ(Listed(kRoot).size(), 3u) << "the root user needs no login context";
}

TEST_P(ModelReadTest, AnswersTheProjectedKeysInTheirDecodedForm) {
  for (const auto& doc : List(kRoot).models) {
    ModelIds keys;
    for (const auto& m : doc) keys.emplace_back(m.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (ModelIds{"id", "title"})) << "without a projection";
  }

  // Sorting by id fixes the positions, so that index 0, 1 and 2 can stand for m1, m2 and m3 below.
  const auto page = List(kRoot, R"({"sort":{"id":1},"project":{"function":1,"device":1,"computed":1,
    "creator.name":1,"statusList":1,"dataSource":1}})");
  ASSERT_EQ(page.models.size(), 3u);
  const json::object& m1 = page.models[0];
  const json::object& m2 = page.models[1];
  const json::object& m3 = page.models[2];
  EXPECT_EQ(json::Marshal(m1.at("function")), R"(["device"])");
  EXPECT_EQ(m1.at("device").at("driver"), json::value("d"));
  EXPECT_FALSE(m1.contains("computed")) << "not a feature of m1";
  EXPECT_EQ(json::Marshal(m2.at("computed")), "{}") << "a feature with nothing stored";
  EXPECT_EQ(json::Marshal(m3.at("function")), "[]");
  for (const auto& doc : page.models) {
    EXPECT_FALSE(doc.contains("creator")) << "a dotted key names no answered key";
    EXPECT_FALSE(doc.contains("statusList"));
    EXPECT_FALSE(doc.contains("dataSource"));
  }

  const json::object one = logic_->Get(c_, project_, "m1", kRoot);
  EXPECT_EQ(one.at("title"), json::value("泵"));
  EXPECT_EQ(one.at("device").at("tags").at(0).at("id"), json::value("t1"));
  EXPECT_EQ(json::Marshal(one.at("function")), R"(["device"])");
  // The creator was saved as the plain id "u1" and is answered as an object with the user's name.
  // AddUser stores the id as the name too, hence the same text.
  EXPECT_EQ(one.at("creator").at("name"), json::value("u1"));
  EXPECT_EQ(one.at("catalog").at("name"), json::value("泵房"));
  EXPECT_TRUE(one.contains("createTime"));
  const json::object gone = logic_->Get(c_, project_, "nope", kRoot);
  EXPECT_FALSE(gone.contains("id"));
  EXPECT_FALSE(gone.contains("title"));
}

TEST_P(ModelReadTest, RewritesCatalogCreatorAndTimeConditions) {
  struct Case {
    const char* filter;
    ModelIds listed;
  };
  // The nested case works out as follows: creatorId admin leaves m2 and m3, the $or allows m1
  // through its catalog and m3 through its id, and only m3 meets both. The time cases use a date
  // with and without a time of day.
  const Case cases[] = {
      {R"({"catalogId":"c1"})", {"m1"}},
      {R"({"creatorId":{"$in":["admin"]}})", {"m2", "m3"}},
      {R"({"$and":[{"creatorId":"admin"},{"$or":[{"catalogId":"c1"},{"id":"m3"}]}]})", {"m3"}},
      {R"({"$or":[{"catalogId":"c1"},{"creatorId":"nobody"}]})", {"m1"}},
      {R"({"createTime":{"$gte":"2000-01-01"}})", {"m1", "m2", "m3"}},
      {R"({"createTime":{"$lt":"2000-01-01 08:00:00"}})", {}},
  };
  for (const auto& c : cases) {
    // Runs as an administrator, whose filter gains no visibility condition, so the result depends
    // on the rewritten keys alone.
    EXPECT_EQ(Listed("admin", std::string(R"({"filter":)") + c.filter + "}"), c.listed) << c.filter;
  }
}

TEST(ModelDocumentTest, CleansStoredRowsToTheirAnsweredForm) {
  struct Case {
    const char* row;
    const char* keep;  // null: every key
    const char* want;
  };
  // In the first row the empty title, the null icon, the zero time and the unlisted key "other"
  // go, while order 0 stays. Features named in "function" are decoded: "[1]" becomes an array,
  // "not json" stays text and "" becomes {}. The third row shows that "function" still decides the
  // features when the projection leaves it out: b is answered as {}. A null "function" is dropped
  // together with a, but an empty one becomes [].
  const Case cases[] = {
      {R"({"id":"m","title":"","icon":null,"order":0,"function":"[\"a\",\"b\",\"c\",\"d\"]",
          "a":"{\"x\":1}","b":"[1]","c":"not json","d":"","other":"x","createTime":"0001-01-01T00:00:00Z"})",
       nullptr, R"({"a":{"x":1},"b":[1],"c":"not json","d":{},"function":["a","b","c","d"],"id":"m","order":0})"},
      {R"({"id":"m","function":"[\"a\",\"b\"]","b":null,"createTime":"2024-05-01T08:00:00+08:00"})", nullptr,
       R"({"a":{},"b":{},"createTime":"2024-05-01T08:00:00+08:00","function":["a","b"],"id":"m"})"},
      {R"({"id":"m","title":"T","function":"[\"a\",\"b\"]","a":"{}","schema":"{}"})", R"({"id":1,"title":1,"b":1})",
       R"({"b":{},"id":"m","title":"T"})"},
      {R"({"id":"m","function":null,"a":"{}","modifyTime":"0001-01-01 00:00:00"})", nullptr, R"({"id":"m"})"},
      {R"({"id":"m","function":""})", nullptr, R"({"function":[],"id":"m"})"},
  };
  for (const auto& c : cases) {
    json::object doc = Doc(c.row);
    const json::object keep = c.keep ? Doc(c.keep) : json::object();
    // A null pointer, not an empty object, asks for every key.
    logic::CleanModelDocument(doc, c.keep ? &keep : nullptr);
    // The expected texts list their keys alphabetically, as Marshal writes them; a new case must
    // do the same.
    EXPECT_EQ(json::Marshal(doc), c.want) << c.row;
  }
  // The feature list must decode to strings. "[1]" is valid JSON with a wrong element and "{" is
  // not JSON; both throw, whereas an undecodable feature value is kept as text.
  for (const char* bad : {R"({"function":"[1]"})", R"({"function":"{"})"}) {
    json::object doc = Doc(bad);
    EXPECT_ANY_THROW(logic::CleanModelDocument(doc, nullptr)) << bad;
  }
}

// Rules in the warning service's order: two no-data rules on m1's t1 (the later decides),
// a same-value rule without its setting on m1's t2, a complex rule and a rule of another
// range type on t2, and last a no-data rule on t1 of m2 only.
constexpr const char* kRuleList = R"([
  {"id":"r1","type":"长时间不上数报警","settings":{"timeoutWarn":{"level":9}},"range":{"type":"table","tags":[{"table":{"id":"m1"},"id":"t1"}]}},
  {"id":"r2","type":"长时间不上数报警","settings":{"timeoutWarn":{"level":3}},"range":{"type":"table","tags":[{"table":{"id":"m3"},"id":"t9"},{"table":{"id":"m1"},"id":"t1"}]}},
  {"id":"r3","type":"同数据报警","settings":{},"range":{"type":"table","tags":[{"table":{"id":"m1"},"id":"t2"}]}},
  {"id":"r4","type":"复杂报警","settings":{"timeoutWarn":{"level":4}},"range":{"type":"table","tags":[{"table":{"id":"m1"},"id":"t2"}]}},
  {"id":"r5","type":"长时间不上数报警","settings":{"timeoutWarn":{"level":5}},"range":{"type":"node","tags":[{"table":{"id":"m1"},"id":"t2"}]}},
  {"id":"r6","type":"长时间不上数报警","settings":{"timeoutWarn":{"level":7}},"range":{"type":"table","tags":[{"table":{"id":"m2"},"id":"t1"}]}}
])";

TEST_P(ModelReadTest, MergesGlobalRulesOfTheDeployedWarningService) {
  // Without "warning" in the dependency document the rules are not fetched at all, whatever the
  // fake would answer.
  DeployWarning();
  AnswerRules(kRuleList);
  const json::object m1 = logic_->Get(c_, project_, "m1", kRoot);
  // The level goes from the stored 1 to 9 with r1 and then to 3 with r2, whose second range entry
  // names this point.
  EXPECT_EQ(json::Marshal(TagOf(m1, "t1", "timeoutWarn")), R"({"isGlobal":true,"level":3})");
  // r3 covers t2 with empty settings, so the stored level 2 is replaced by null and not kept.
  EXPECT_TRUE(TagOf(m1, "t2", "sameValueWarn").is_null()) << "the rule holds no setting";
  // r4 has a type that maps to no setting, and r5 is dropped for its "node" range, so neither adds
  // the key.
  EXPECT_EQ(TagOf(m1, "t2", "timeoutWarn"), json::value("<absent>"));
  const auto rule_call = grpc_.LastCall(kRules);
  EXPECT_EQ(rule_call.Values("x-request-project"), ModelIds{project_});

  // The projection names only "device", yet merging finds rules by the document's id, so the id
  // must still be present at that point.
  const auto page = List("admin", R"({"sort":{"id":1},"project":{"device":1}})");
  ASSERT_EQ(page.models.size(), 3u);
  EXPECT_EQ(json::Marshal(TagOf(page.models[0], "t1", "timeoutWarn")), R"({"isGlobal":true,"level":3})");
  EXPECT_EQ(json::Marshal(TagOf(page.models[1], "t1", "timeoutWarn")), R"({"isGlobal":true,"level":7})");
  EXPECT_EQ(grpc_.CallCount(kRules), 2u) << "one fetch for the read, one for the whole page";

  // The model's own settings when the service is absent (no fetch) or fails.
  grpc_.ClearCalls();
  // The scripted answer is still in place; the zero call count shows that the dependency check
  // comes before the fetch.
  dependency_->doc = Doc(R"({"server":[{"name":"flow"}]})");
  EXPECT_EQ(json::Marshal(TagOf(logic_->Get(c_, project_, "m1", kRoot), "t1", "timeoutWarn")), R"({"level":1})");
  EXPECT_EQ(grpc_.CallCount(kRules), 0u);
  DeployWarning();
  // A failed fetch is logged and treated as an empty rule list, so the read succeeds with the
  // model's own settings.
  grpc_.Script(kRules, platform::fakes::Reply::Error(14, "warning service down"));
  EXPECT_EQ(json::Marshal(TagOf(logic_->Get(c_, project_, "m1", kRoot), "t1", "timeoutWarn")), R"({"level":1})");
  const auto unmerged = List(kRoot, R"({"sort":{"id":1},"project":{"device":1}})");
  ASSERT_EQ(unmerged.models.size(), 3u);
  EXPECT_EQ(json::Marshal(TagOf(unmerged.models[1], "t1", "timeoutWarn")), R"({"level":1})");
  // One failed fetch for the read and one for the page since ClearCalls; a failure is not tried
  // again.
  EXPECT_EQ(grpc_.CallCount(kRules), 2u);
}

TEST(ModelRulesTest, MergesOnlyIntoTheDocumentsOwnModel) {
  const json::array rules = json::Parse(kRuleList).as_array();
  json::object doc = Doc(R"({"id":"m2","device":{"tags":[{"id":"t1"},{"id":"t2"},{"name":"no id"}]}})");
  // The raw list goes in without the range filter of GlobalRules, so the check of the range type
  // inside the merge is what rejects r5 here.
  logic::ModelReads::MergeGlobalRuleMulti(doc, rules);
  EXPECT_EQ(json::Marshal(doc.at("device")),
            R"({"tags":[{"id":"t1","timeoutWarn":{"isGlobal":true,"level":7}},{"id":"t2"},{"name":"no id"}]})");
  // In turn: no id, an id that is not a string, points that are not an array, and a null device.
  // Each ends the merge before a point is written.
  for (const char* untouched : {R"({"device":{"tags":[{"id":"t1"}]}})", R"({"id":1,"device":{"tags":[{"id":"t1"}]}})",
                                R"({"id":"m1","device":{"tags":"t1"}})", R"({"id":"m1","device":null})"}) {
    json::object d = Doc(untouched);
    logic::ModelReads::MergeGlobalRuleMulti(d, rules);
    EXPECT_EQ(json::Marshal(d), json::Marshal(Doc(untouched)));
  }
}

// A TEST_P runs only for the parameters given here; without this line the database tests above
// would not run.
DB_INSTANTIATE_ON_EVERY_ENGINE(ModelReadTest);

}  // namespace
}  // namespace model
