// The records of a model a data source keeps: each write goes to the data service's proxy
// (a loopback fake that speaks its protocol) under the interface the model names, and
// nothing is stored, announced or started here; a failing proxy answers 120210035.
#include <gtest/gtest.h>

#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/app/testing/record_write_front_test_support.h"
#include "core/record/write/writes.h"
#include "dataService/ds.pb.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"

namespace record::write {
namespace {

using platform::fakes::ProxyResponse;
using platform::fakes::Reply;
using testing::CodeOf;
using testing::Doc;

// The fake server scripts its answers and keeps its calls under this method name.
constexpr const char* kProxyMethod = "/dataService.DataService/Proxy";

// Every kind of write has an interface name of its own, so the key that reaches the proxy tells
// which write sent it.
constexpr const char* kRemote = R"({"id":"remote","title":"Remote","function":["dataSource"],
    "dataSource":{"create":"k_create","update":"k_update","replace":"k_replace","delete":"k_delete"},
    "schema":{"properties":{"name":{"type":"string"}}}})";

// Only its updates go to the data source; the rest are stored here.
constexpr const char* kHalfRemote = R"({"id":"half","title":"Half","function":["dataSource"],
    "dataSource":{"update":"k_update"},"schema":{"properties":{"name":{"type":"string"}}}})";

class DataSourceTest : public testing::FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveModel(Doc(kRemote));
    SaveModel(Doc(kHalfRemote));
    SaveUser(kRoot);
    // The record logic is built by hand on the fixture's store, broker and flows, with the
    // platform's services pointed at the loopback fakes. The tests call it directly, without HTTP.
    logic::Deps d;
    d.store = store_;
    d.reads = reads_;
    d.models = graph_->Use<model::store::Reads>();
    d.permissions = graph_->Use<permission::logic::TableData>();
    d.mq = broker_.publisher();
    d.flows = flows_;
    d.platform = std::make_shared<platform::ops::Operations>(loopback_.services());
    d.root_user = kRoot;
    records_ = std::make_shared<logic::TableData>(std::move(d));
  }

  // The id of the call is kept apart from the document: a create passes it empty and puts its id
  // in the document, while an update passes it here and leaves it out of the document.
  logic::InputParam In(const std::string& table, const std::string& id, const std::string& doc) {
    logic::InputParam in;
    in.project = project_;
    in.user_id = kRoot;
    in.table_id = table;
    in.id = id;
    in.doc = Doc(doc);
    return in;
  }

  // The interface and data of the proxy's last call.
  std::pair<std::string, json::value> Sent() {
    dataService::Request sent;
    // A request that does not parse yields a key that no model names, so the caller's comparison
    // fails with a readable value.
    if (!sent.ParseFromString(grpc_.LastCall(kProxyMethod).Request())) return {"<none>", nullptr};
    return {sent.key(), json::Parse(sent.data())};
  }

  platform::fakes::FakeGrpcServer grpc_;
  platform::fakes::FakeHttpServer http_;
  // Built from the addresses of the two fakes, so it must stay declared after them.
  platform::fakes::LoopbackServices loopback_{grpc_.address(), http_.address()};
  std::shared_ptr<logic::TableData> records_;
};

TEST_P(DataSourceTest, WritesGoToTheDataService) {
  ProxyResponse ok;
  ok.status = true;
  ok.http_code = 200;
  ok.result = R"({"InsertedID":"far1"})";
  grpc_.Script(kProxyMethod, Reply::Of(ok));
  // Drops what the set-up may have announced, so that the check for an empty broker further down
  // concerns these writes alone.
  broker_.Take();

  // The expected data shows what is done to a document before it is sent: the key "na me" arrives
  // as "name", the id of the call joins the document of an update, a replace also carries the
  // creator, and a delete sends the id alone.
  const struct {
    const char* what;
    std::function<void()> write;
    const char* key;
    json::value data;
  } cases[] = {
      {"create",
       [&] {
         auto in = In("remote", "", R"({"id":"r1","na me":"A"})");
         EXPECT_EQ(records_->Create(c_, in), json::Parse(R"({"InsertedID":"far1"})")) << "the service's answer";
       },
       "k_create", json::Parse(R"({"id":"r1","name":"A"})")},
      {"update", [&] { auto in = In("remote", "r1", R"({"name":"B"})"); records_->Update(c_, in); }, "k_update",
       json::Parse(R"({"id":"r1","name":"B"})")},
      {"replace", [&] { auto in = In("remote", "r1", R"({"name":"C"})"); records_->Replace(c_, in); }, "k_replace",
       json::Parse(R"({"id":"r1","name":"C","creator":"root"})")},
      {"delete", [&] { records_->Delete(c_, In("remote", "r1", "{}")); }, "k_delete", json::Parse(R"({"id":"r1"})")},
  };
  for (const auto& c : cases) {
    c.write();
    // Read straight after its write, because Sent looks at the last call and the next case would
    // hide this one.
    const auto [key, data] = Sent();
    EXPECT_EQ(key, c.key) << c.what;
    EXPECT_EQ(data, c.data) << c.what;
  }
  EXPECT_TRUE(Rows("remote").empty()) << "nothing is stored here";
  EXPECT_TRUE(broker_.Take().empty()) << "nor announced";
  EXPECT_TRUE(flows_->Take(0).empty()) << "nor started";

  // A model that names no create interface stores its creations here, and sends its
  // updates to the service.
  auto local = In("half", "", R"({"id":"h1","name":"A"})");
  // The choice is made for each kind of write: "half" names an interface for updates alone, so
  // this create ends up in the local table.
  records_->Create(c_, local);
  EXPECT_EQ(Rows("half").size(), 1u);
  auto change = In("half", "h1", R"({"name":"B"})");
  records_->Update(c_, change);
  EXPECT_EQ(Sent().first, "k_update");
  // The stored name is still A although the update sent B: a write that goes to the data service
  // leaves the local row as it was.
  EXPECT_EQ(Stored("half", "h1").at("name"), json::value("A"));
  flows_->Take(2);
}

TEST_P(DataSourceTest, AFailingProxyIsAnError) {
  ProxyResponse refused;
  // The proxy's own code 7 does not reach the caller; all four writes answer 120210035.
  refused.code = 7;
  refused.info = "down";
  grpc_.Script(kProxyMethod, Reply::Of(refused));
  const struct {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"create", [&] { auto in = In("remote", "", R"({"id":"r1"})"); records_->Create(c_, in); }},
      {"update", [&] { auto in = In("remote", "r1", R"({"name":"B"})"); records_->Update(c_, in); }},
      {"replace", [&] { auto in = In("remote", "r1", R"({"name":"C"})"); records_->Replace(c_, in); }},
      {"delete", [&] { records_->Delete(c_, In("remote", "r1", "{}")); }},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c.write), 120210035) << c.what;
  // An answer that is no JSON fails the create as well.
  ProxyResponse garbled;
  // The status reports success here, so the failure can come only from reading the result.
  garbled.status = true;
  garbled.result = "not json";
  grpc_.Script(kProxyMethod, Reply::Of(garbled));
  // The first case is the create, whose answer is the service's parsed result.
  EXPECT_EQ(CodeOf(cases[0].write), 120210035);
  // Neither the refused nor the garbled create fell back to storing the record here.
  EXPECT_TRUE(Rows("remote").empty());
}

DB_INSTANTIATE_ON_EVERY_ENGINE(DataSourceTest);

}  // namespace
}  // namespace record::write
