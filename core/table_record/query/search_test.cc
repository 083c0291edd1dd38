// The record search on every engine with real Redis (value and online hashes written by the
// tests), the warning service as a loopback gRPC fake, the real administrator check and the
// real permission logic over held login contexts: the callers, the permission group, the
// result stage with paging after filtering, rules, reshaping, and the refusals that read
// no record.
#include "core/table_record/query/search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <variant>

#include "core/permission/logic.h"
#include "core/setting/reads.h"
#include "core/table_record/query/live_state.h"
#include "core/table_record/query/query_test_support.h"
#include "core/table_record/query/related_keys.h"
#include "core/table_record/query/result_stage.h"
#include "core/table_record/rules/global_rules.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/loopback_services.h"

namespace table_record::testing {
namespace {

using ::testing_support::CodeOf;

// Keeps login contexts in memory. An unknown user gets an empty object and no error, while `fail`
// makes each GetLogin throw, which stands for a cache that cannot be reached.
class HeldLogins : public permission::logic::LoginCache {
 public:
  json::object GetLogin(const ctx::Context&, const std::string&, const std::string& user_id) const override {
    if (fail) throw std::runtime_error("login cache unreachable");
    auto it = contexts.find(user_id);
    return it == contexts.end() ? json::object() : it->second;
  }
  void SetLogin(const ctx::Context&, const std::string&, const std::string& user_id,
                const json::object& info) const override {
    contexts[user_id] = info;
  }
  // Mutable because SetLogin is const in the interface it implements.
  mutable std::map<std::string, json::object> contexts;
  bool fail = false;
};

// The permission logic's record reads as the root user, the one it makes for lookups: a
// model's record table under the option as given, with stored JSON texts decoded (the
// settings of department-type records) and the other texts as they are.
class StoredRecordReads : public permission::logic::StoredRecords {
 public:
  explicit StoredRecordReads(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                  db::QueryOption option) const override {
    db::Holder holder;
    db_->FindFilter(c, project, table_id, std::move(option), &holder);
    std::vector<json::object> out;
    for (const auto& row : holder.rows) {
      json::object doc;
      for (const auto& [column, value] : row.values) {
        const auto* text = std::get_if<std::string>(&value);
        // Columns that hold no text, such as nulls and numbers, are left out of the document.
        if (!text) continue;
        // The first character decides: [{"id":"m2"}] becomes an array, while North stays a text.
        const bool held = !text->empty() && (text->front() == '[' || text->front() == '{');
        doc[column] = held ? json::Parse(*text) : json::value(*text);
      }
      out.push_back(std::move(doc));
    }
    return out;
  }

 private:
  std::shared_ptr<db::Client> db_;
};

// Get copies `doc` on each call, so a test can change it after the search has been built.
class HeldDependency : public setting::store::Dependency {
 public:
  std::shared_ptr<const json::object> Get() const override { return std::make_shared<const json::object>(doc); }
  json::object doc;
};

// The real clock, because a search reads its own time. Tests that go through Search therefore keep
// live timeouts at least a minute ahead of now.
int64_t NowMilli() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs the real search over the world's records. The tests rely on these: r1, r2 and r3 are "pump
// 1", "pump 2" and "pump 3" on assets a1, a2 and a3 of model m1, r4 is "valve" on asset b1 of m2,
// and r5 is a fourth record of m1. The viewer may see r1, r2 and r4.
class SearchTest : public RecordWorld {
 protected:
  static constexpr const char* kRules = "/warning.RuleService/Query";

  void SetUp() override {
    RecordWorld::SetUp();
    // Without a database client there is nothing to set up. `redis_` then stays null, which
    // TearDown checks for.
    if (!client_) return;
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    // The tests here add no row to these two tables; "admin" differs from "viewer" by `isSuper`
    // alone.
    for (const entity::Schema* kind : {&entity::RoleSchema(), &entity::UserRole()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    BuildWorld();
    SaveKind(entity::UserSchema(), R"({"id":"admin","name":"Admin","isSuper":true})");
    SaveKind(entity::UserSchema(), R"({"id":"viewer","name":"Viewer"})");
    logins_ = std::make_shared<HeldLogins>();
    // Two single assets of m1 and the whole of m2, so both forms of a permission entry are
    // exercised.
    Grant("viewer", R"([{"tableId":"m1","data":["a1","a2"]},{"tableId":"m2","all":true}])");
    live_ = std::make_shared<store::LiveState>(redis_, client_);
    dependency_ = std::make_shared<HeldDependency>();
    // Comes last because MakeSearch hands `logins_`, `dependency_` and `redis_` to the objects it
    // builds.
    search_ = MakeSearch(client_, query_, models_);
  }
  // The search over the given client; the permission logic reads ranges by stored query
  // and department-type records through the stored rows.
  std::unique_ptr<logic::RecordSearch> MakeSearch(std::shared_ptr<db::Client> db,
                                                  std::shared_ptr<store::RecordQuery> records,
                                                  std::shared_ptr<model::store::Reads> models) {
    permission::logic::Deps td;
    td.db = db;
    td.settings = setting::store::NewSettingRows(db);
    td.login_cache = logins_;
    td.records = std::make_shared<StoredRecordReads>(db);
    td.root_user = "root";
    auto permissions = permission::logic::NewTableData(std::move(td));
    logic::SearchDeps d;
    d.records = records;
    d.live = std::make_shared<store::LiveState>(redis_, db);
    d.models = std::move(models);
    d.permissions = permissions;
    d.rules = std::make_shared<logic::GlobalRules>(std::make_shared<platform::ops::Operations>(loopback_.services()),
                                                   dependency_);
    // The lookups share the permission logic and the record query of this search, so they read
    // through the given client as well. FailingLookupReadsNoRecord depends on that to see their
    // statements.
    d.related = std::make_shared<logic::RelatedKeyLookups>(d.permissions, records);
    d.root_user = "root";
    return std::make_unique<logic::RecordSearch>(std::move(d));
  }
  void TearDown() override {
    // Deletes just the keys that SetValue and SetOnline noted, so other data on the same Redis
    // server is left alone. The key list may be empty, and then no command is sent.
    if (redis_) {
      std::vector<std::string> keys;
      for (const auto& k : written_) keys.push_back(k);
      if (!keys.empty()) redis_->Del(keys);
    }
    RecordWorld::TearDown();
  }

  // Replaces the user's whole context, so granting "[]" takes away every earlier permission.
  void Grant(const std::string& user, const std::string& node) {
    logins_->contexts[user] = json::object{{"id", user}, {"nodeInUser", json::Parse(node)}};
  }
  // One hash per asset with a field per data point, the layout LiveState reads. For asset a1 of m1
  // the key ends in ":m1:a1:data".
  void SetValue(const std::string& model, const std::string& asset, const std::string& point, const std::string& json) {
    const std::string key = project_ + ":" + model + ":" + asset + ":data";
    redis_->HSet(key, redisdb::FieldValues{{point, json}});
    written_.insert(key);
  }
  // One hash per model with a field per asset. A zero connect or timeout means that the time is
  // not known.
  void SetOnline(const std::string& model, const std::string& asset, int64_t connect, int64_t timeout) {
    const std::string key = project_ + ":" + model + ":dataOnline";
    const json::object state{{"id", asset}, {"tableId", model}, {"connectTime", connect}, {"timeoutTime", timeout}};
    redis_->HSet(key, redisdb::FieldValues{{asset, json::Marshal(state)}});
    written_.insert(key);
  }

  // Saves one user's mark for one asset. Passing false stores a row that says "not focused", which
  // is a different case from having no row.
  void Focus(const std::string& model, const std::string& asset, const std::string& user, bool on) {
    const entity::Schema& kind = entity::TableDataStatusFocus();
    entity::Row row = kind.NewRow();
    row.Set("tableId", model);
    row.Set("tableDataId", asset);
    row.Set("userId", user);
    row.Set("focus", on);
    row.values.erase("id");
    std::vector<db::Record> rows{{row, &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }

  // Goes through QueryV2. `out` receives the option as the search rewrote it, so a test can look
  // at the final filter and projection; it stays unchanged when the search throws.
  logic::Found Search(const std::string& user, const std::string& option, const std::string& archive = "",
                      db::QueryOption* out = nullptr) {
    db::QueryOption q = db::QueryOption::FromJson(json::Parse(option));
    logic::Found f = search_->QueryV2(c_, project_, archive, user, q);
    if (out) *out = q;
    return f;
  }
  // Keeps the order of the answer, so tests comparing several ids ask for a sort by id.
  static std::vector<std::string> Ids(const logic::Found& f) {
    std::vector<std::string> ids;
    for (const auto& d : f.records) ids.emplace_back(d.at("id").get_string());
    return ids;
  }

  // Must stay above `loopback_`, whose initializer takes this server's address: members are built
  // in the order they are declared.
  platform::fakes::FakeGrpcServer grpc_;
  platform::fakes::LoopbackServices loopback_{grpc_.address(), "127.0.0.1:1"};
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<HeldLogins> logins_;
  std::shared_ptr<HeldDependency> dependency_;
  std::shared_ptr<store::LiveState> live_;
  std::unique_ptr<logic::RecordSearch> search_;
  // A set, because several online states of one model go into the same key.
  std::set<std::string> written_;
};

using IdList = std::vector<std::string>;

// Checks who sees which records: the root user and the administrator all five, the viewer the
// granted ones. It also checks that the permission group stands beside the caller's filter instead
// of merging with it.
TEST_P(SearchTest, CallersSeeWhatTheyMay) {
  const char* all = R"({"sort":{"id":1},"withCount":true,"project":{"name":1}})";
  for (const char* user : {"root", "admin"}) {
    const auto f = Search(user, all);
    EXPECT_EQ(f.count, 5) << user;
    EXPECT_EQ(Ids(f), (IdList{"r1", "r2", "r3", "r4", "r5"})) << user;
  }
  // r3 and r5 belong to assets of m1 that the viewer was not granted.
  EXPECT_EQ(Ids(Search("viewer", all)), (IdList{"r1", "r2", "r4"}));
  // The caller's own "$or" cannot widen the group: it stands beside it.
  db::QueryOption seen;
  // The caller asks for r3 or r4. r3 is outside the grant, so r4 is left.
  const auto f = Search("viewer", R"({"sort":{"id":1},"filter":{"$or":[{"name":"pump 3"},{"name":"valve"}]}})", "", &seen);
  EXPECT_EQ(Ids(f), (IdList{"r4"}));
  ASSERT_TRUE(seen.filter.contains("$and")) << json::Marshal(seen.filter);
  EXPECT_FALSE(seen.filter.contains("$or"));
  // One conjunct is the caller's own "$or", the other the permission group.
  EXPECT_EQ(seen.filter.at("$and").as_array().size(), 2u);
  // The archive is narrowed the same way.
  Search("viewer", R"({"filter":{"name":"x"}})", "true", &seen);
  // The group is the last conjunct, and its entries follow the order of the grant, so m1 comes
  // first.
  EXPECT_EQ(seen.filter.at("$and").as_array().back().at("$or").as_array().front(),
            json::Parse(R"({"tableInfo":"m1","tableData":{"$in":["a1","a2"]}})"));
  // Nothing permitted: nothing read, nothing answered.
  Grant("viewer", "[]");
  const auto none = Search("viewer", all);
  EXPECT_EQ(none.count, 0);
  EXPECT_TRUE(none.records.empty());
  // A login context that cannot be read answers 400 and no record.
  logins_->fail = true;
  // Kept at the end, since `fail` would break every later search of the viewer.
  EXPECT_EQ(CodeOf([&] { Search("viewer", all); }), 120210028);
}

// Checks the refusal code of each malformed or unsupported option, and that some keys are taken
// out quietly instead of being refused.
TEST_P(SearchTest, RefusalsReadNoRecord) {
  // A point-value condition is taken from the top level of the filter only, so the same key inside
  // "$and" is refused. Grouping cannot be combined with "online" or a data point. The last two
  // rows have a live condition, which moves paging to the result stage; Run refuses their negative
  // skip or limit first, with the code of a skip past the total.
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {R"({"filter":{"nope":1}})", 400},
      {R"({"filter":{"tableInfo.title":"Pumps"}})", 400},
      {R"({"filter":{"id.x":"1"}})", 400},
      {R"({"filter":{"$and":5}})", 400},
      {R"({"filter":{"$or":{"name":"x"}}})", 400},
      {R"({"filter":{"$and":[{"param-t1":{"$gt":1}}]}})", 400},
      {R"({"filter":{"departmentId":{"$nin":["d1"]}}})", 400},
      {R"({"filter":{"name":{"$nor":[1]}},"groupBy":{"x":"name"}})", 400},
      {R"({"groupBy":{"nope":"nope"}})", 400},
      {R"({"groupBy":{"name":"name"},"filter":{"online":true}})", 400},
      {R"({"groupBy":{"name":"name"},"filter":{"param-t1":{"$gt":1}}})", 400},
      {R"({"filter":{"param-t1":{"$gt":1}},"skip":-1,"limit":5})", 120220015},
      {R"({"filter":{"online":true},"limit":-5})", 120220015},
  };
  for (const auto& [option, code] : cases) {
    // The viewer's filter also carries the permission group, which must not change the code.
    for (const char* user : {"root", "viewer"}) {
      EXPECT_EQ(CodeOf([&] { Search(user, option); }), code) << option << " by " << user;
    }
  }
  // Taken out, never a condition: "connectTime", "off" in the caller's "$or", and "focus".
  db::QueryOption seen;
  // With "connectTime" dropped and "off" removed from the alternative, {"name":"valve"} is what
  // remains, and that is r4.
  EXPECT_EQ(Search("viewer", R"({"filter":{"connectTime":{"$gt":"2024-01-01"},"$or":[{"off":true,"name":"valve"}]}})",
                   "", &seen).records.size(), 1u);
  // Searching the whole text finds the key at any depth of the filter.
  EXPECT_EQ(json::Marshal(seen.filter).find("off"), std::string::npos) << json::Marshal(seen.filter);
  EXPECT_EQ(json::Marshal(seen.filter).find("connectTime"), std::string::npos);
}

// A grouped search returns the store's rows as they are, and the archive flag selects the other
// copy of the records.
TEST_P(SearchTest, GroupedSearchReadsTheCopyTheFlagNames) {
  // Sorting by model puts m1 first, with its four records r1, r2, r3 and r5; m2 has r4 alone.
  const auto live = Search("root", R"({"groupBy":{"tableInfo":"tableInfo"},"groupFields":{"n":{"$sum":1}},"sort":{"tableInfo":1}})");
  ASSERT_EQ(live.records.size(), 2u);
  EXPECT_EQ(live.records[0].at("n").to_number<int64_t>(), 4);
  // Grouped rows leave the search before the online fields are set.
  EXPECT_FALSE(live.records[0].contains("online"));
  // The archive copy holds no records here, so an empty answer shows that the flag was followed.
  EXPECT_TRUE(Search("root", R"({"groupBy":{"tableInfo":"tableInfo"}})", "true").records.empty());
}

// Focus is kept per user: the same filter is answered from each caller's own marks.
TEST_P(SearchTest, FocusFiltersAndMarksForEveryCaller) {
  Focus("m1", "a1", "admin", true);
  // A stored false must neither pass the filter nor show as a mark, so the admin finds r1 and not
  // r2.
  Focus("m1", "a2", "admin", false);
  Focus("m1", "a1", "viewer", true);
  for (const char* user : {"admin", "viewer"}) {
    const auto f = Search(user, R"({"filter":{"focus":true},"sort":{"id":1}})");
    EXPECT_EQ(Ids(f), (IdList{"r1"})) << user;
    EXPECT_EQ(f.records.at(0).at("focus"), true) << user;
  }
  // Naming "focus" in the projection is enough to get the marks, even with 0. r1 has a true mark,
  // r2 a stored false one, and r3 has none and answers false.
  const auto marked = Search("admin", R"({"project":{"focus":0},"filter":{"tableInfo":"m1"},"sort":{"id":1}})");
  ASSERT_EQ(marked.records.size(), 4u);
  EXPECT_EQ(marked.records[0].at("focus"), true);
  EXPECT_EQ(marked.records[1].at("focus"), false);
  EXPECT_EQ(marked.records[2].at("focus"), false);
  // The root user may see every record, but without a mark of its own the search ends before the
  // read.
  EXPECT_TRUE(Search("root", R"({"filter":{"focus":true}})").records.empty()) << "the root user marked nothing";
}

// Covers what is added to each answered record: the online fields, the merged global rules, the
// decoded features and the asset label.
TEST_P(SearchTest, OnlineFieldsRulesAndReshaping) {
  const int64_t now = NowMilli();
  // The connect time is zero and the timeout lies ten minutes ahead, so r1 is online, has a
  // "timeoutTime" and has no "connectTime".
  SetOnline("m1", "a1", 0, now + 600000);
  // A state with both times at zero is still a state: r2 answers "online" false, while r3 has no
  // state and gets no online field.
  SetOnline("m1", "a2", 0, 0);
  dependency_->doc = QDoc(R"({"server":[{"name":"warning"}]})");
  // Both rules name tag t1 of asset a1. The answer must carry n 1 from rule "g", whose range is
  // the asset, and not n 2 from rule "h", whose range is the whole model.
  grpc_.Script(kRules, platform::fakes::Reply::Of(platform::fakes::Response::Ok(
                           R"([{"id":"g","type":"同数据报警","settings":{"sameValueWarn":{"n":1}},
                               "range":{"type":"tableData","tags":[{"table":{"id":"m1"},"tableData":{"id":"a1"},"id":"t1"}]}},
                              {"id":"h","type":"同数据报警","settings":{"sameValueWarn":{"n":2}},
                               "range":{"type":"table","tags":[{"table":{"id":"m1"},"tableData":{"id":"a1"},"id":"t1"}]}}])",
                           2)));
  const auto f = Search("root", R"({"filter":{"id":["r1","r2","r3","r4"]},"sort":{"id":1},
                                   "project":{"device":1,"tableInfo":1,"tableData.name":1}})");
  ASSERT_EQ(f.records.size(), 4u);
  const json::object& r1 = f.records[0];
  EXPECT_EQ(r1.at("online"), true);
  EXPECT_TRUE(r1.contains("timeoutTime"));
  EXPECT_FALSE(r1.contains("connectTime"));
  EXPECT_EQ(r1.at("device"), json::Parse(R"({"tags":[{"id":"t1","sameValueWarn":{"n":1,"isGlobal":true}}]})"));
  EXPECT_EQ(f.records[1].at("online"), false);
  EXPECT_FALSE(f.records[1].contains("timeoutTime"));
  EXPECT_FALSE(f.records[1].contains("device")) << "a feature stored empty is not read";
  EXPECT_FALSE(f.records[2].contains("online")) << "no state, no online fields";
  // A "device" that is a list has no tags to merge into and comes back unchanged.
  EXPECT_EQ(f.records[3].at("device"), json::Parse("[1,2]"));
  EXPECT_EQ(f.records[3].at("tableData").at("_label"), "v-1");
  EXPECT_EQ(grpc_.CallCount(kRules), 1u) << "rules read once per search";

  // A failing service answers without rules.
  grpc_.Script(kRules, platform::fakes::Reply::Error(14, "unavailable"));
  // The error of the warning service is not passed on: r1 answers with its stored tags and no
  // "sameValueWarn".
  const auto g = Search("root", R"({"filter":{"id":"r1"},"project":{"device":1}})");
  EXPECT_EQ(g.records.at(0).at("device"), json::Parse(R"({"tags":[{"id":"t1"}]})"));
}

// The result stage over 25 records that pass a point-value condition: paging after the
// filter, and the count of what is left.
TEST_P(SearchTest, PagingAfterFiltering) {
  std::vector<json::object> records;
  // Of the 31 records 25 pass "at least 10 and below 20". x0 to x24 hold 15; x25 holds 20, which
  // the upper bound excludes; x26 is no number, x27 is not JSON, x28 and x29 have no value, and
  // the last record has no model.
  for (int i = 0; i < 30; ++i) {
    const std::string asset = "x" + std::to_string(i);
    records.push_back(json::object{{"id", "q" + std::to_string(i)}, {"tableInfo", "m9"}, {"tableData", asset}});
    if (i < 25) SetValue("m9", asset, "t1", R"({"value":15})");
  }
  SetValue("m9", "x25", "t1", R"({"value":20})");
  SetValue("m9", "x26", "t1", R"({"value":"high"})");
  SetValue("m9", "x27", "t1", "not json");
  records.push_back(json::object{{"id", "q-none"}, {"tableData", "x0"}});  // no model: dropped
  // A `code` of 0 means the page is answered. `first` is null when no first record is to be
  // compared.
  struct Case {
    const char* name;
    std::optional<int64_t> limit, skip;
    size_t page;
    const char* first;
    int64_t code;
  };
  // With 25 left, skip 20 leaves five, fewer than the limit of 10, so the page runs from q20 to
  // q24. Skip 25 is exactly the end and gives an empty page, and skip 26 is refused. A skip
  // without a limit has a code of its own.
  const std::vector<Case> cases = {
      {"skip 20 limit 10", 10, 20, 5, "q20", 0},
      {"skip 25", 10, 25, 0, nullptr, 0},
      {"skip 26", 10, 26, 0, nullptr, 120220015},
      {"limit only", 10, std::nullopt, 10, "q0", 0},
      {"skip only", std::nullopt, 5, 0, nullptr, 120220014},
      {"neither", std::nullopt, std::nullopt, 25, "q0", 0},
  };
  logic::Conditions cond;
  cond.points = QDoc(R"({"t1":{"$gte":10,"$lt":20}})");
  for (const auto& tc : cases) {
    // In the last case paging is set but both of its fields are empty, which must answer all 25.
    cond.paging = logic::Paging{tc.limit, tc.skip};
    logic::Found f;
    // The count passed in is 99, so an answer of 25 proves that it was counted again. `records` is
    // copied into each call, so every case starts from the full list.
    const int64_t code = CodeOf([&] { f = logic::HandleQueryResult(c_, project_, *live_, cond, records, 99, NowMilli()); });
    EXPECT_EQ(code, tc.code) << tc.name;
    // A refused call leaves `f` empty, so there is nothing more to compare.
    if (code) continue;
    EXPECT_EQ(f.count, 25) << tc.name;
    EXPECT_EQ(f.records.size(), tc.page) << tc.name;
    if (tc.first) {
      EXPECT_EQ(f.records.at(0).at("id"), tc.first) << tc.name;
    }
  }
  // Conditions that are no document, or hold an operand that is no number.
  cond.paging.reset();
  cond.points = QDoc(R"({"t1":5})");
  EXPECT_EQ(CodeOf([&] { logic::HandleQueryResult(c_, project_, *live_, cond, records, 0, 0); }), 120220012);
  // This condition is a document, so it passes the shape check and fails later, when the value 15
  // is tested against it. That is why the code differs from the one above.
  cond.points = QDoc(R"({"t1":{"$in":[1]}})");
  EXPECT_EQ(CodeOf([&] { logic::HandleQueryResult(c_, project_, *live_, cond, records, 0, 0); }), 120220013);
  // The same condition over no records is never evaluated, so no code is raised.
  EXPECT_EQ(CodeOf([&] { logic::HandleQueryResult(c_, project_, *live_, cond, {}, 0, 0); }), 0) << "nothing to test";
}

// Checks the online condition first on the result stage with a fixed time, then through the whole
// search with paging.
TEST_P(SearchTest, OnlineConditionDefersPagingAndCounts) {
  const int64_t now = NowMilli();
  // `now` is handed to the result stage, so the exact boundary can be tested: a timeout equal to
  // it counts as online.
  SetOnline("m1", "a1", now - 10, now);           // the current millisecond: online
  SetOnline("m1", "a2", 0, now - 1);              // timed out
  SetOnline("m2", "b1", 0, now + 60000);          // online; a3 and a9 have no state
  logic::Conditions cond;
  cond.online = true;
  std::vector<json::object> records;
  // Each text is split at fixed places, the model in the first two characters and the asset after
  // the slash, so "m1/a1" gives m1 and a1.
  for (const char* pair : {"m1/a1", "m1/a2", "m1/a3", "m2/b1", "m1/a9"}) {
    const std::string p(pair);
    records.push_back(json::object{{"tableInfo", p.substr(0, 2)}, {"tableData", p.substr(3)}});
  }
  auto f = logic::HandleQueryResult(c_, project_, *live_, cond, records, 99, now);
  // a1 and b1 are online. The incoming count of 99 must not come back.
  EXPECT_EQ(f.count, 2);
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].at("tableData"), "a1");
  cond.online = false;
  f = logic::HandleQueryResult(c_, project_, *live_, cond, records, 99, now);
  // Just a2 has a state that timed out; a3 and a9 have none and are left out on both sides.
  EXPECT_EQ(f.count, 1) << "assets without a state are neither";
  // Through the search: the page is cut after the filter and the count is what is left.
  SetOnline("m1", "a1", now - 10, now + 60000);
  // Two records are online, r1 and r4. The count must be 2 although the limit cuts the page to one
  // record.
  const auto page = Search("root", R"({"filter":{"online":true},"sort":{"id":1},"limit":1,"withCount":true})");
  EXPECT_EQ(page.count, 2);
  ASSERT_EQ(page.records.size(), 1u);
  EXPECT_EQ(page.records[0].at("id"), "r1");
  // Had the store applied the skip before the online filter, it would have skipped r1 among all
  // five records; the next online record is r4 because the skip is applied to what is left.
  const auto second = Search("root", R"({"filter":{"online":true},"sort":{"id":1},"limit":1,"skip":1})");
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0].at("id"), "r4");
}

// Related-record keys at the four places, for the root user and a restricted one: the
// records the engine returns, an early empty answer, or the refusal's code.
TEST_P(SearchTest, RelatedKeysTable) {
  // The departments cover the ways to name assets: "dx" picks asset a1, "dz" the whole of m2, "dn"
  // nothing, and "dr" the assets found by a stored query.
  SaveKind(entity::DeptSchema(), R"({"id":"dx","name":"X","dataSetting":[{"table":{"id":"m1"},"selectType":"记录选择","selectRecord":[{"id":"a1"}]}]})");
  SaveKind(entity::DeptSchema(), R"({"id":"dz","name":"Z","dataSetting":[{"table":{"id":"m2"},"selectType":"全部"}]})");
  SaveKind(entity::DeptSchema(), R"({"id":"dn","name":"N","dataSetting":[]})");
  // A range whose stored query selects part of m1.
  SaveKind(entity::DeptSchema(), R"({"id":"dr","name":"R","dataSetting":[{"table":{"id":"m1"},"selectType":"范围定义",
                                     "query":{"filter":{"name":{"$in":["pump 2","pump 3"]}}}}]})");
  SaveKind(entity::UserSchema(), R"({"id":"uS","name":"S","tableDataSetting":[{"table":{"id":"m1"},"selectRecord":[{"id":"a2"}]}]})");
  for (const entity::Schema* kind : {&entity::TableDataParent(), &entity::UserDept()}) {
    client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
  }
  {
    // Makes b1 of m2 the parent of a3, so a search by that parent finds r3, which only the root
    // user may see.
    const entity::Schema& links = entity::TableDataParent();
    entity::Row link = links.NewRow();
    link.values.erase("id");
    link.Set("tableId", std::string("m1"));
    link.Set("tableDataId", std::string("a3"));
    link.Set("tableParentId", std::string("m2"));
    link.Set("tableDataParentId", std::string("b1"));
    std::vector<db::Record> rows{{link, &links.Table()}};
    client_->Save(c_, project_, links.TableName(), &rows);
  }
  // With a nonzero `code` both callers must be refused, and the two lists are not used.
  struct Case {
    const char* filter;
    std::vector<std::string> root;  // the records found by the root user
    std::vector<std::string> viewer;
    int64_t code = 0;
  };
  // The viewer's list is the root user's without the records outside the grant: "dr" finds r2 and
  // r3, and the viewer gets r2. Keys side by side must all hold, so "dx" with "uS" in one
  // alternative asks for a1 and a2 at once and matches nothing. An empty lookup ends the search at
  // the top level, as "dn" with "valve" shows, but inside "$or" it loses its own alternative only,
  // and r4 is still found.
  const std::vector<Case> cases = {
      {R"({"departmentId":"dx"})", {"r1"}, {"r1"}},
      {R"({"departmentId":{"$in":["dx","dz"]}})", {"r1", "r4"}, {"r1", "r4"}},
      {R"({"departmentId":{"$eq":"dz"}})", {"r4"}, {"r4"}},
      {R"({"departmentId":{"$nin":["dx"]}})", {}, {}, 400},
      {R"({"departmentId":{"$in":"dx"}})", {}, {}, 400},
      {R"({"departmentId":["dx"]})", {}, {}, 400},
      {R"({"departmentId":5})", {}, {}, 400},
      {R"({"departmentId":{"name":"x"}})", {}, {}, 400},
      {R"({"departmentId":"dn","name":"valve"})", {}, {}},
      {R"({"$and":[{"departmentId":"dx"},{"name":"pump 1"}]})", {"r1"}, {"r1"}},
      {R"({"$and":[{"$or":[{"departmentId":"dx"},{"name":"valve"}]}]})", {"r1", "r4"}, {"r1", "r4"}},
      {R"({"$and":[{"k$or":[{"departmentId":"dx"}]}]})", {}, {}, 400},
      {R"({"$or":[{"departmentId":"dn"},{"name":"valve"}]})", {"r4"}, {"r4"}},
      {R"({"$or":[{"departmentId":"dx","usersId":"uS"}]})", {}, {}},
      {R"({"$or":[{"departmentId":{"$in":["dx","dz"]},"name":"valve"},{"name":"pump 3"}]})", {"r3", "r4"}, {"r4"}},
      {R"({"$or":[{"departmentId":"dx","name":"pump 2"},{"name":"valve"}]})", {"r4"}, {"r4"}},
      {R"({"$or":[{"$or":[{"name":"pump 2"}],"usersId":"uS"}]})", {"r2"}, {"r2"}},
      {R"({"usersId":"uS"})", {"r2"}, {"r2"}},
      {R"({"parentId":"b1","parentTableId":"m2"})", {"r3"}, {}},
      {R"({"parentId":"b1"})", {}, {}, 120220004},
      {R"({"departmentId":"dr"})", {"r2", "r3"}, {"r2"}},
      {R"({"$or":[{"departmentId":"dr","name":"pump 3"},{"departmentId":"dx"}]})", {"r1", "r3"}, {"r1"}},
  };
  // Shared by three tables, because each model added below changes which keys exist or what they
  // read.
  const auto expect = [&](const std::vector<Case>& table) {
    for (const Case& tc : table) {
      for (const char* user : {"root", "viewer"}) {
        const std::string option = std::string(R"({"sort":{"id":1},"filter":)") + tc.filter + "}";
        logic::Found f;
        const int64_t code = CodeOf([&] { f = Search(user, option); });
        EXPECT_EQ(code, tc.code) << tc.filter << " by " << user;
        if (code) continue;
        EXPECT_EQ(Ids(f), std::string(user) == "root" ? tc.root : tc.viewer) << tc.filter << " by " << user;
      }
    }
  };
  expect(cases);

  // Department-type models: "orgId" reads the records of the model "org"; once a model
  // "department" exists, "departmentId" reads its records instead of the built-in ones.
  const auto dept_model = [&](const char* id, const std::vector<json::object>& records) {
    // The "dataAuth" function makes the model a department-type one. Its records name whole models
    // in "tableSetting" and single assets in "tableDataSetting".
    json::object m = QDoc(R"({"function":["dataAuth"],"schema":{"properties":{"name":{"type":"string"},
                              "tableSetting":{"type":"array"},"tableDataSetting":{"type":"array"}}}})");
    m["id"] = id;
    m["title"] = id;
    SaveModel(m, records);
  };
  // o1 covers the whole of m2, and o2 has no settings and so covers nothing. The settings are
  // stored as JSON text, which StoredRecordReads decodes.
  dept_model("org", {QDoc(R"({"id":"o1","name":"North","tableSetting":"[{\"id\":\"m2\"}]"})"),
                     QDoc(R"({"id":"o2","name":"South"})")});
  // o2 exists without assets and o9 does not exist; together they find nothing and the answer is
  // empty, not a refusal. Inside the nested "$or" the o2 alternative drops out and "pump 1" still
  // gives r1.
  expect({
      {R"({"orgId":"o1"})", {"r4"}, {"r4"}},
      {R"({"orgId":{"$in":["o2","o9"]}})", {}, {}},
      {R"({"$or":[{"orgId":"o1","name":"valve"},{"departmentId":"dr","name":"pump 3"}]})", {"r3", "r4"}, {"r4"}},
      {R"({"$and":[{"$or":[{"orgId":"o2"},{"name":"pump 1"}]}]})", {"r1"}, {"r1"}},
      {R"({"orgId":{"$nin":["o1"]}})", {}, {}, 400},
  });
  // p1 picks a2 and a3, so the root user finds r2 and r3 and the viewer r2.
  dept_model("department", {QDoc(R"({"id":"p1","name":"Plant",
      "tableDataSetting":"[{\"table\":{\"id\":\"m1\"},\"selectRecord\":[{\"id\":\"a2\"},{\"id\":\"a3\"}]}]"})")});
  // "dx" is a built-in department and is no longer found once the model exists. In the last row p1
  // stands for assets of m1 and o1 for the model m2, and no record belongs to both.
  expect({
      {R"({"departmentId":"p1"})", {"r2", "r3"}, {"r2"}},
      {R"({"departmentId":"dx"})", {}, {}},
      {R"({"departmentId":"p1","orgId":"o1"})", {}, {}},
  });
}

// Each related key asks for the id and name of the records it names, at every position;
// the first form answers the departments of what a department key found.
TEST_P(SearchTest, RelatedKeysProjectTheirRecords) {
  // Besides "dx" for a1, the user "uS" covers m2 here, by naming the whole model.
  SaveKind(entity::DeptSchema(), R"({"id":"dx","name":"X","dataSetting":[{"table":{"id":"m1"},"selectType":"记录选择","selectRecord":[{"id":"a1"}]}]})");
  SaveKind(entity::UserSchema(), R"({"id":"uS","name":"S","tableSetting":[{"id":"m2"}]})");
  client_->UpdateTable(c_, project_, entity::TableDataParent().TableName(), entity::TableDataParent().Table());
  SaveModel(QDoc(R"({"id":"org","title":"Orgs","function":["dataAuth"],"schema":{"properties":{"name":{"type":"string"},
                     "tableSetting":{"type":"array"},"tableDataSetting":{"type":"array"}}}})"),
            {QDoc(R"({"id":"o1","name":"North","tableSetting":"[{\"id\":\"m2\"}]"})")});
  // A model with warnings gives the records their "warning" column.
  const json::object meters = QDoc(R"({"id":"m3","title":"Meters","function":["warning"],
      "schema":{"properties":{"name":{"type":"string"}}}})");
  // The features of all models are joined for a search, so this one model is enough to make the
  // "warning" column known to the filters below.
  SaveModel(meters, {QDoc(R"({"id":"c1","name":"meter"})")});
  SaveRecord(meters, QDoc(R"({"id":"r6","name":"meter","tableInfo":"m3","tableData":"c1","warning":"w1"})"));
  struct Case {
    const char* filter;
    std::vector<std::string> entries;
  };
  // The rows put a key at the top level, in "$and", in "$or" inside "$and", and in "$or". No link
  // names b9 as a parent, yet its row still expects the projection entries, so they do not depend
  // on what the lookup finds.
  const std::vector<Case> cases = {
      {R"({"departmentId":"dx"})", {"department.id", "department.name"}},
      {R"({"$and":[{"usersId":"uS"}]})", {"users.id", "users.name"}},
      {R"({"$and":[{"$or":[{"orgId":"o1"}]}]})", {"org.id", "org.name"}},
      {R"({"$or":[{"parentId":"b9","parentTableId":"m2"},{"name":"valve"}]})", {"parent.id", "parent.name"}},
      {R"({"warningId":"w1"})", {"warning.id"}},
  };
  for (const Case& tc : cases) {
    db::QueryOption seen;
    Search("root", std::string(R"({"project":{"name":1},"filter":)") + tc.filter + "}", "", &seen);
    for (const auto& entry : tc.entries) {
      // A missing entry is compared as null, so it fails with the message below instead of
      // throwing.
      EXPECT_EQ(seen.project.if_contains(entry) ? *seen.project.if_contains(entry) : json::value(), json::value(1))
          << entry << " for " << tc.filter << ": " << json::Marshal(seen.project);
    }
  }
  EXPECT_EQ(Ids(Search("root", R"({"filter":{"warningId":"w1"}})")), (IdList{"r6"})) << "moved to the warning column";
  // The worked example: for an administrator the lookup's alternatives join the filter's
  // "$and", beside its own conditions.
  SaveKind(entity::DeptSchema(), R"({"id":"dz","name":"Z","dataSetting":[{"table":{"id":"m2"},"selectType":"全部"}]})");
  db::QueryOption seen;
  // An administrator gets no permission group, so the whole filter can be compared. "dx" becomes
  // its one asset of m1, and "dz" the model m2 without any "tableData".
  Search("admin", R"({"filter":{"departmentId":{"$in":["dx","dz"]},"name":"valve"}})", "", &seen);
  EXPECT_EQ(json::value(seen.filter), json::Parse(R"({"name":"valve","$and":[{"$or":[
      {"tableInfo":"m1","tableData":{"$in":["a1"]}},{"tableInfo":"m2"}]}]})"));
  // The first form attaches the departments of the assets it joins (d2 is named but missing).
  db::QueryOption q = db::QueryOption::FromJson(
      json::Parse(R"({"project":{"name":1,"tableInfo.title":1,"tableData.name":1},"filter":{"departmentId":"dx"}})"));
  // Calls Query directly, because the Search helper goes through QueryV2.
  const auto f = search_->Query(c_, project_, "", "viewer", q);
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].if_contains("_department") ? *f.records[0].if_contains("_department") : json::value(),
            json::Parse(R"([{"id":"d1","name":"Ops"}])")) << json::Marshal(f.records[0]);
}

// A lookup whose read fails answers 400 / 120060004 wherever its key stands, and a
// "parentId" without "parentTableId" 120220004: in neither case is a record read.
TEST_P(SearchTest, FailingLookupReadsNoRecord) {
  // A department-type model whose records lack the settings columns: the lookup's read fails.
  SaveModel(QDoc(R"({"id":"broken","title":"Broken","function":["dataAuth"],"schema":{"properties":{"name":{"type":"string"}}}})"),
            {QDoc(R"({"id":"x","name":"x"})")});
  // Created after the model is saved, so that statement is not in the log. The client inside it
  // records what the search sends.
  StatementLog log(settings_);
  auto counted_models = model::store::NewReads(log.client);
  // Everything the search reads through, including permissions and lookups, is built on the logged
  // client, so no database read escapes the check.
  auto search = MakeSearch(log.client,
                           std::make_shared<store::RecordQuery>(log.client, model::store::NewRecordLayouts(log.client),
                                                                counted_models),
                           counted_models);
  // Whether a statement since `start` read the per-asset records.
  const auto read_records = [&](size_t start) {
    const auto lines = log.lines->Lines();
    for (size_t i = start; i < lines.size(); ++i) {
      // Looks for the records' own table and passes over longer names that go on with an
      // underscore. The search continues after such a name, since one statement can mention both.
      for (size_t at = lines[i].find("table_record"); at != std::string::npos; at = lines[i].find("table_record", at + 1)) {
        if (lines[i].compare(at, 13, "table_record_") != 0) return true;
      }
    }
    return false;
  };
  // The last two rows hold an alternative that could match "valve" without the lookup. The failure
  // must still end the search rather than drop its own alternative.
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {R"({"brokenId":"x"})", 120060004},
      {R"({"$and":[{"name":"valve"},{"brokenId":{"$in":["x"]}}]})", 120060004},
      {R"({"$or":[{"brokenId":"x"},{"name":"valve"}]})", 120060004},
      {R"({"$and":[{"$or":[{"name":"valve"},{"parentId":"b1"}]}]})", 120220004},
  };
  for (const auto& [filter, code] : cases) {
    for (const char* user : {"root", "viewer"}) {
      db::QueryOption q = db::QueryOption::FromJson(json::Parse(std::string(R"({"filter":)") + filter + "}"));
      // The log keeps growing, so the position before the call separates this search's statements
      // from earlier ones.
      const size_t start = log.lines->Lines().size();
      EXPECT_EQ(CodeOf([&] { search->QueryV2(c_, project_, "", user, q); }), code) << filter << " by " << user;
      EXPECT_FALSE(read_records(start)) << filter << " by " << user;
    }
  }
  // A plain search that must read the records. It proves that `read_records` can notice such a
  // read, without which the negative checks above would show nothing.
  db::QueryOption q = db::QueryOption::FromJson(json::Parse(R"({"filter":{"name":"valve"}})"));
  const size_t start = log.lines->Lines().size();
  EXPECT_EQ(search->QueryV2(c_, project_, "", "root", q).records.size(), 1u);
  EXPECT_TRUE(read_records(start)) << "the statements are seen";
}

// Tests written with TEST_P run only once they are instantiated, here once for each database
// engine.
DB_INSTANTIATE_ON_EVERY_ENGINE(SearchTest);

}  // namespace
}  // namespace table_record::testing
