// The record reads built over their store directly, on every engine: what other services
// answer, the records of a model a data source keeps (the data service's proxy as a
// loopback gRPC fake speaking its protocol) and warning relations (the warning service's
// fake, present or absent in the dependency document) with their users and departments
// from the caches; what each caller gets, what the fakes receive, and the failures; and a
// model removed as a read starts.
#include <gtest/gtest.h>

#include <functional>

#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/permission/reads.h"
#include "core/app/testing/record_query_front_test_support.h"
#include "core/record/query/logic_impl.h"
#include "core/setting/reads.h"
#include "lib/cache/caches.h"
#include "lib/redis/client.h"
#include "dataService/ds.pb.h"
#include "lib/testing/refusals.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"

namespace record::query {
namespace {

using ::testing_support::CodeOf;
using platform::fakes::ProxyResponse;
using platform::fakes::Reply;
using platform::fakes::Response;
using testing::Doc;

// The fake server takes its scripts and files the calls it receives under these full gRPC method
// paths. They must match what the platform client calls, or a script would go unused and a check
// that nothing was asked would pass for the wrong reason.
constexpr const char* kProxy = "/dataService.DataService/Proxy";
constexpr const char* kWarnQuery = "/warning.WarnService/Query";
constexpr const char* kWarnGet = "/warning.WarnService/Get";

// The three interface names differ, so a received request tells which of the list, the count and
// the single read was asked for. The view limit "self" is what makes narrowing visible: for u1 it
// has to add "creator":"u1" to the filter that is sent.
constexpr const char* kRemote = R"({"id":"remote","title":"Remote","function":["dataSource"],
    "dataSource":{"getMany":"k_many","count":"k_count","get":"k_get"},
    "schema":{"properties":{"name":{"type":"string"}}},
    "permission":{"view":{"permissionLimit":["self"]}}})";
// Names a list interface but no count, so a page asked with "withCount" has nothing to count with
// and must fail with 120210037.
constexpr const char* kUncounted = R"({"id":"uncounted","title":"Uncounted","function":["dataSource"],
    "dataSource":{"getMany":"k_many"},"schema":{"properties":{"name":{"type":"string"}}}})";
// The relation target is written "Warning" here, while the store compares its targets with
// "warning". The alarm tests below get their documents only when the two are matched on the way.
constexpr const char* kAlarms = R"({"id":"alarms","title":"Alarms","schema":{"properties":{
    "name":{"type":"string"},"alarm":{"type":"object","relateTo":"Warning"}}}})";

// A dependency document the test can swap between two reads. Each Get() hands out a fresh copy, so
// a document already handed out does not change when `doc` is assigned.
class HeldDependency : public setting::store::Dependency {
 public:
  std::shared_ptr<const json::object> Get() const override { return std::make_shared<const json::object>(doc); }
  json::object doc;
};

// A successful proxy answer with `body` as its result. The failure cases send a default
// ProxyResponse{} instead, which has neither the status nor the 200 set here.
ProxyResponse Answer(std::string body) {
  ProxyResponse r;
  r.status = true;
  r.http_code = 200;
  r.result = std::move(body);
  return r;
}

class RemoteReadTest : public testing::ReadFrontTest {
 protected:
  void SetUp() override {
    ReadFrontTest::SetUp();
    // Without a client there is nowhere to save the models and users below, so the rest of the
    // set-up is left out and logic_ stays null.
    if (!client_) return;
    for (const char* m : {kRemote, kUncounted, kAlarms}) SaveModel(Doc(m));
    SaveUser(kRoot);
    SaveUser("u1");
    SaveUser("u2");
    // The record keeps only the id "w1" of its warning. Where a test sees a whole document in
    // "alarm", it came from the warning service's fake.
    Save("alarms", {R"({"id":"a1","name":"A1","alarm":"w1","creator":"u1"})"});
    // u1's entries open both models whole, so what still narrows his reads is the model's own view
    // permission. u2 below has no entry at all, and the tests expect his reads to end before any
    // service is asked.
    Login("u1", R"({"id":"u1","roles":[],"department":{},"nodeInUser":[{"tableId":"remote","data":[],"all":true},
        {"tableId":"alarms","data":[],"all":true}]})");
    Login("u2", R"({"id":"u2","roles":[],"department":{},"nodeInUser":[]})");
    // Warning relations are switched on for each test by this document; a test that wants the
    // service absent assigns another one.
    dependency_->doc = Doc(R"({"server":[{"name":"warning"}]})");

    // Built with null caches, which is enough while the warnings name no users or departments. The
    // test that needs them replaces logic_ with one that has caches.
    logic_ = BuildLogic(graph_->Use<model::store::Reads>(), nullptr);
  }

  // The reads over the test's store, the given model reads and caches.
  std::shared_ptr<logic::TableData> BuildLogic(std::shared_ptr<const model::store::Reads> models,
                                               std::shared_ptr<cache::Caches> caches) {
    store::Deps s;
    s.db = client_;
    s.layouts = graph_->Use<model::store::RecordLayouts>();
    s.models = std::move(models);
    s.reads = reads_;
    s.redis = graph_->redis;
    s.dependency = dependency_;
    // The operations are pointed at the loopback services, so each data service or warning call of
    // the store lands in the fakes and can be counted.
    s.platform = std::make_shared<platform::ops::Operations>(loopback_.services());
    logic::Deps d;
    d.store = std::make_shared<store::TableData>(std::move(s));
    d.permissions = graph_->Use<permission::logic::TableData>();
    d.assets = permission::store::NewReads(client_);
    d.caches = std::move(caches);
    d.root_user = kRoot;
    return std::make_shared<logic::TableData>(std::move(d));
  }

  // The option goes in twice, as text and parsed, both from the same string so that the two cannot
  // disagree. An option that is no JSON would throw here, before the logic is reached.
  logic::Page Page(const std::string& model, const std::string& user, const std::string& option) {
    logic::QueryParam in;
    in.project = project_;
    in.user_id = user;
    in.table_id = model;
    in.query_string = option;
    in.query = db::QueryOption::FromJson(json::Parse(option));
    return logic_->Query(c_, in);
  }
  // The interfaces the proxy was asked for, each with the data it carried, in order.
  std::vector<std::pair<std::string, json::value>> Sent() {
    std::vector<std::pair<std::string, json::value>> out;
    for (const auto& call : grpc_.Calls(kProxy)) {
      dataService::Request sent;
      sent.ParseFromString(call.Request());
      out.emplace_back(sent.key(), json::Parse(sent.data()));
    }
    // The calls are dropped once listed, so the next Sent() shows only what came after this one.
    // That is what lets a later empty Sent() prove that the read just before it asked for nothing.
    // The calls of the other methods go with them.
    grpc_.ClearCalls();
    return out;
  }

  // Both fakes must be declared before loopback_, whose initializer reads their addresses: members
  // are built in the order of declaration.
  platform::fakes::FakeGrpcServer grpc_;
  platform::fakes::FakeHttpServer http_fake_;
  platform::fakes::LoopbackServices loopback_{grpc_.address(), http_fake_.address()};
  // Shared with the store that BuildLogic makes, so assigning dependency_->doc takes effect on the
  // next read without building the logic again.
  std::shared_ptr<HeldDependency> dependency_ = std::make_shared<HeldDependency>();
  std::shared_ptr<logic::TableData> logic_;
};

TEST_P(RemoteReadTest, DataSourcePagesComeFromTheProxyNarrowedForPlainUsers) {
  // One script serves both interfaces and answers by the key in the request: "k_count" gets the
  // text 7, anything else a list of one record.
  grpc_.Script(kProxy, [](const platform::fakes::ReceivedCall& call) {
    dataService::Request sent;
    sent.ParseFromString(call.Request());
    return Reply::Of(Answer(sent.key() == "k_count" ? "7" : R"([{"id":"r1","name":"far"}])"));
  });
  const logic::Page root = Page("remote", kRoot, R"({"limit":5,"withCount":true})");
  EXPECT_EQ(root.records.size(), 1u);
  EXPECT_EQ(root.count, 7);
  auto sent = Sent();
  // With "withCount" a page costs two calls, the list first and then the count; the checks below
  // rely on that order.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "k_many");
  EXPECT_EQ(sent[1].first, "k_count");
  EXPECT_EQ(sent[0].second, json::Parse(R"({"limit":5,"withCount":true})")) << "root's option goes as sent";

  // A plain user's option reaches the interface narrowed by his view ("self").
  EXPECT_EQ(Page("remote", "u1", R"({"filter":{"name":"far"}})").records.size(), 1u);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // Only the two conditions are looked for in the text, not the whole filter, so the test does not
  // depend on how the view and the user's own filter are combined.
  const std::string narrowed = json::Marshal(sent[0].second);
  EXPECT_NE(narrowed.find(R"("creator":"u1")"), std::string::npos) << narrowed;
  EXPECT_NE(narrowed.find(R"("name":"far")"), std::string::npos) << narrowed;

  // No node filter entry: nothing to read, and the interface is not asked.
  EXPECT_TRUE(Page("remote", "u2", "{}").records.empty());
  EXPECT_TRUE(Sent().empty());
}

TEST_P(RemoteReadTest, DataSourceFailures) {
  // A list that fails or is malformed is read as an empty page, but a count that was asked for has
  // to arrive or the read throws. In the fourth case the same reply "[]" answers both calls: it is
  // a valid empty list and then no number, hence 120210038.
  const struct {
    const char* what;
    const char* model;
    const char* option;
    Reply reply;
    int64_t code;  // 0: an empty page
  } cases[] = {
      {"a failing proxy", "remote", "{}", Reply::Of(ProxyResponse{}), 0},
      {"an answer that is no list", "remote", "{}", Reply::Of(Answer(R"({"id":"r1"})")), 0},
      {"a list of no documents", "remote", "{}", Reply::Of(Answer("[1,2]")), 0},
      {"a count that is no number", "remote", R"({"withCount":true})", Reply::Of(Answer("[]")), 120210038},
      {"no count interface", "uncounted", R"({"withCount":true})", Reply::Of(Answer("[]")), 120210037},
  };
  for (const auto& c : cases) {
    grpc_.Script(kProxy, c.reply);
    logic::Page page;
    // The page starts with a stale record, so finding it empty afterwards proves that the read
    // returned a new page. When Page throws, the assignment does not happen, and the page is then
    // not looked at.
    page.records.push_back(json::object{{"stale", true}});
    EXPECT_EQ(CodeOf([&] { page = Page(c.model, kRoot, c.option); }), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_TRUE(page.records.empty()) << c.what;
    }
  }
}

TEST_P(RemoteReadTest, DataSourceRecordAskedAfterTheView) {
  // The id holds a quotation mark, r"1, which would end the string early in a filter put together
  // as plain text. Both the request and the filter must carry it escaped, as one value.
  grpc_.Script(kProxy, Reply::Of(Answer(R"({"id":"r\"1","name":"far"})")));
  EXPECT_EQ(logic_->Get(c_, project_, "", "r\"1", kRoot, "remote").at("name"), json::value("far"));
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "k_get");
  // Root has no view to apply, so the id alone is sent. For u1 below the request has a "filter"
  // besides the id, holding his view and the id again.
  EXPECT_EQ(sent[0].second, json::Parse(R"({"id":"r\"1"})"));

  logic_->Get(c_, project_, "", "r\"1", "u1", "remote");
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const json::object& asked = sent[0].second.as_object();
  EXPECT_EQ(asked.at("id"), json::value("r\"1"));
  const std::string filter = json::Marshal(asked.at("filter"));
  EXPECT_NE(filter.find(R"("creator":"u1")"), std::string::npos) << filter;
  EXPECT_NE(filter.find(R"("id":"r\"1")"), std::string::npos) << "the id stays one value: " << filter;

  // u2 gets an empty record instead of an error, and the empty Sent() that follows shows the view
  // was judged before the proxy was asked.
  EXPECT_TRUE(logic_->Get(c_, project_, "", "r1", "u2", "remote").empty()) << "outside the view";
  EXPECT_TRUE(Sent().empty());
  grpc_.Script(kProxy, Reply::Of(ProxyResponse{}));
  EXPECT_TRUE(logic_->Get(c_, project_, "", "r1", kRoot, "remote").empty()) << "a failing proxy";
}

TEST_P(RemoteReadTest, WarningRelationsReadOnlyWhenTheServiceIsThere) {
  grpc_.Script(kWarnQuery, Reply::Of(Response::Ok(R"([{"id":"w1","level":3}])", 1)));
  grpc_.Script(kWarnGet, Reply::Of(Response::Ok(R"({"id":"w1","level":3})")));
  // An empty page gives the text "none", which matches no expected alarm. The comparison then
  // fails with a readable value, where front() on an empty vector would be undefined.
  const auto alarm_of_page = [&](const std::string& user) {
    const logic::Page page = Page("alarms", user, R"({"project":{"name":1,"alarm":1}})");
    return page.records.empty() ? json::value("none") : page.records.front().at("alarm");
  };
  EXPECT_EQ(alarm_of_page(kRoot), json::Parse(R"({"id":"w1","level":3})"));
  EXPECT_EQ(alarm_of_page("u1"), json::Parse(R"({"id":"w1","level":3})"));
  // A page asks the service's Query with the ids it gathered, a single record asks its Get; hence
  // two Query calls for the two pages above and one Get call here.
  EXPECT_EQ(logic_->Get(c_, project_, "", "a1", kRoot, "alarms").at("alarm"), json::Parse(R"({"id":"w1","level":3})"));
  EXPECT_EQ(grpc_.CallCount(kWarnQuery), 2u) << "one read per page";
  EXPECT_EQ(grpc_.CallCount(kWarnGet), 1u);

  // Without the warning service in the dependency document nothing is asked of it.
  grpc_.ClearCalls();
  // Two ways of being absent: a server list without the name "warning", and a document with no
  // server list.
  for (const char* absent : {R"({"server":[{"name":"other"}]})", "{}"}) {
    dependency_->doc = Doc(absent);
    EXPECT_EQ(alarm_of_page(kRoot), json::value("w1")) << absent;
    const json::value got = logic_->Get(c_, project_, "", "a1", kRoot, "alarms").at("alarm");
    // The page leaves the id as it was, while the store's single read puts an empty object in its
    // place when the service is absent. Both forms are accepted here.
    EXPECT_TRUE(got == json::value("w1") || (got.is_object() && got.as_object().empty())) << absent << json::Marshal(got);
  }
  EXPECT_EQ(grpc_.Calls().size(), 0u);
}

TEST_P(RemoteReadTest, WarningUsersAndDepartmentsComeFromTheCaches) {
  // The cached documents; a text that is no document makes that cache's read fail.
  graph_->redis->HSet(project_ + ":user", {{"u1", R"({"id":"u1","name":"One"})"}, {"broken", "{not json"}});
  graph_->redis->HSet(project_ + ":dept", {{"d1", R"({"id":"d1","name":"Plant"})"}, {"dbroken", "{not json"}});
  // The caches get redis and a null second source, so the names filled in below come from the two
  // hashes just written.
  logic_ = BuildLogic(graph_->Use<model::store::Reads>(),
                      std::make_shared<cache::Caches>(cache::Sources{graph_->redis, nullptr}));
  // A user that cannot be read turns just his own field into null, and the other fields are still
  // filled. An empty user id stays an empty text. One unreadable department turns the whole list
  // into null, although d1 beside it could be read.
  const struct {
    const char* warning;
    const char* filled;
  } cases[] = {
      {R"({"id":"w1","confirmUser":"u1","handleUser":"broken","department":["d1"]})",
       R"({"id":"w1","confirmUser":{"id":"u1","name":"One"},"handleUser":null,"department":[{"id":"d1","name":"Plant"}]})"},
      {R"({"id":"w1","confirmUser":"","handleUser":"u1","department":["d1","dbroken"]})",
       R"({"id":"w1","confirmUser":"","handleUser":{"id":"u1","name":"One"},"department":null})"},
  };
  for (const auto& c : cases) {
    // The same warning is served as a list of one for the page and bare for the single record, so
    // both ways must fill it alike.
    grpc_.Script(kWarnQuery, Reply::Of(Response::Ok("[" + std::string(c.warning) + "]", 1)));
    grpc_.Script(kWarnGet, Reply::Of(Response::Ok(c.warning)));
    const logic::Page page = Page("alarms", kRoot, R"({"project":{"name":1,"alarm":1}})");
    ASSERT_EQ(page.records.size(), 1u) << c.warning;
    EXPECT_EQ(page.records.front().at("alarm"), json::Parse(c.filled)) << c.warning;
    EXPECT_EQ(logic_->Get(c_, project_, "", "a1", "u1", "alarms").at("alarm"), json::Parse(c.filled)) << c.warning;
  }
  // The hashes, with their broken entries, are removed so that no later read of this project in
  // the same redis meets them.
  graph_->redis->Del({project_ + ":user", project_ + ":dept"});
}

// Model reads that remove the model's row right before reading it, as another request
// deleting the model while a read starts would.
class VanishingModels : public model::store::Reads {
 public:
  VanishingModels(std::shared_ptr<const model::store::Reads> real, std::shared_ptr<db::Client> db,
                  std::string project)
      : real_(std::move(real)), db_(std::move(db)), project_(std::move(project)) {}
  int64_t Query(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                std::vector<entity::Row>* rows) const override {
    // The delete gets an option of its own with just the filter, so the caller's projection and
    // limits play no part in it and `query` reaches the real read unchanged.
    db::QueryOption same;
    same.filter = query.filter;
    // Deleting before forwarding makes the race happen on each call: the real read that follows
    // finds no row for this filter.
    db_->DeleteFilter(c, project_, "table", same);
    return real_->Query(c, project, query, rows);
  }
  // Only Query removes the row; the other reads forward plainly or return nothing. Query is also
  // what the store's Model() goes through.
  entity::Row Get(const ctx::Context& c, std::string_view project, const std::string& id) const override {
    return real_->Get(c, project, id);
  }
  json::object GetDynamic(const ctx::Context&, std::string_view, const std::string&, const json::object&) override {
    return {};
  }
  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, std::string_view project) const override {
    return real_->GetDeptTypeTable(c, project);
  }
  int64_t QueryDynamic(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                       const json::object& definition, std::vector<json::object>* docs) const override {
    return real_->QueryDynamic(c, project, query, definition, docs);
  }

 private:
  std::shared_ptr<const model::store::Reads> real_;
  std::shared_ptr<db::Client> db_;
  std::string project_;
};

// Read with an empty model document the records would come without their permissions:
// the vanished model is no model, and nothing is read.
TEST_P(RemoteReadTest, AModelRemovedAsTheReadStartsReadsNothing) {
  logic_ = BuildLogic(std::make_shared<VanishingModels>(graph_->Use<model::store::Reads>(), client_, project_),
                      nullptr);
  // A page, a grouped page, a single record and the two reads by database each find the model in
  // their own way, so each has to notice on its own that it is gone.
  const std::function<void()> reads[] = {
      [&] { Page("alarms", "u1", "{}"); },
      [&] { Page("alarms", kRoot, R"({"groupBy":{"n":"$name"}})"); },
      [&] { logic_->Get(c_, project_, "", "a1", "u1", "alarms"); },
      [&] { logic_->QueryByDB(c_, project_, "alarms", db::QueryOption()); },
      [&] { logic_->GetByDB(c_, project_, "alarms", "a1"); },
  };
  int n = 0;
  for (const auto& read : reads) {
    if (n > 0) SaveModel(Doc(kAlarms));  // there again as the read starts
    EXPECT_EQ(CodeOf(read), 120010007) << "read " << n++;
  }
  EXPECT_EQ(grpc_.Calls().size(), 0u);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RemoteReadTest);

}  // namespace
}  // namespace record::query
