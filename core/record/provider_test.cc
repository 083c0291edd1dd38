// core.TableDataService on loopback gRPC with a real client, over the service's own
// modules on every engine, real Redis and the test broker: the methods on their main
// paths, the frame's order of refusals, who writes as "service", and the storage-only
// methods kept to the service's own identities and to a model's record tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "api/api.pb.h"
#include "core/app/modules.h"
#include "core/core.pb.h"
#include "core/record/front_test_support.h"
#include "core/app/testing/record_query_front_test_support.h"
#include "core/router/grpc_router.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"

namespace record {
namespace {

using record::write::testing::Doc;

using testing::kAreas;
using testing::kPumps;

// The helpers down to Plain return the serialized request, since Rpc sends raw bytes. They put the
// text into the message unchecked, so a test can send broken JSON such as "{not json" and have the
// provider, not the helper, meet it.
std::string Query(const std::string& table, const std::string& query) {
  core::QueryDataRequest r;
  r.set_table(table);
  r.set_query(query);
  return r.SerializeAsString();
}
std::string One(const std::string& table, const std::string& id) {
  core::GetOrDeleteDataRequest r;
  r.set_table(table);
  r.set_id(id);
  return r.SerializeAsString();
}
std::string Change(const std::string& table, const std::string& id, const std::string& data) {
  core::UpdateDataRequest r;
  r.set_table(table);
  r.set_id(id);
  r.set_data(data);
  return r.SerializeAsString();
}
// The query picks the records and the data holds the change: one object for UpdateMany, an array
// of records with their ids for UpdateManyByDB.
std::string Many(const std::string& table, const std::string& query, const std::string& data) {
  core::MultiUpdateDataRequest r;
  r.set_table(table);
  r.set_query(query);
  r.set_data(data);
  return r.SerializeAsString();
}
// Serves the single and the batch creates alike: the data is one object for Create and CreateByDB,
// an array for CreateMany and CreateManyByDB.
std::string New(const std::string& table, const std::string& data) {
  core::CreateDataRequest r;
  r.set_table(table);
  r.set_data(data);
  return r.SerializeAsString();
}
// For the one method that takes the general create request: the table's name travels inside the
// JSON data, not in a field of its own.
std::string Plain(const std::string& data) {
  api::CreateRequest r;
  r.set_data(data);
  return r.SerializeAsString();
}

// Runs a fresh server, channel and set of records for each test, so a test may change or delete
// records freely. Tests go through Result when a call must succeed and through Refusal when it
// must fail; both rest on Rpc.
class TableDataServiceTest : public query::testing::ReadFrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // After this return grpc_ and channel_ stay null, which is why TearDown tests grpc_ before it
    // stops the server.
    if (!client_) return;
    for (const char* m : {kPumps, kAreas}) SaveModel(Doc(m));
    SaveUser(kRoot);
    SaveUser("u1");
    SaveUser("u2");
    // The type and the creator make app1 an application user: its calls count as the service's
    // own, while u1 and u2 are plain users.
    json::object app{{"id", "app1"}, {"name", "app1"}, {"type", "app"}, {"appCreator", kRoot}};  // made by root
    std::vector<db::Record> rows{{entity::UserSchema().ToEntity(app), &entity::UserSchema().Table()}};
    client_->Save(c_, project_, "user", &rows);
    // The two records differ in their creator: u1 gets the data points of p1 but an empty list for
    // p2, as DataPointsAsTheCallerMayViewThem expects.
    Save("pumps", {R"({"id":"p1","name":"P1","creator":"u1"})", R"({"id":"p2","name":"P2","creator":"u2"})"});
    // The tableSetting is JSON text inside the JSON record, hence the escaped quotes. Its one
    // entry, id "pumps", is what FindTableDataDeptByDeptIDs answers for a1 as tableId "pumps" with
    // all true.
    Save("areas", {R"({"id":"a1","name":"North","tableSetting":"[{\"id\":\"pumps\"}]"})"});
    Login("u1", R"({"id":"u1","roles":[],"department":{},"nodeInUser":[{"tableId":"pumps","data":[],"all":true}]})");
    Login("u2", R"({"id":"u2","roles":[],"department":{},"nodeInUser":[]})");
    // Gives the model an archive table beside its record table;
    // StorageMethodsServeTheServiceOnModelTablesOnly writes to it and reads it back.
    layouts_->WidenRecordTable(project_, "pumps_@archive", models_.at("pumps"));

    // With the router's check letting callers through, the refusals the tests look for come from
    // the provider's own checks. Both this and the registration come before the server starts
    // taking calls.
    graph_->grpc_router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    app::RegisterProviders(modules_, *graph_->grpc_router);
    http::Settings hs;
    hs.server.grpc.host = "127.0.0.1";
    // Without CORE_SOURCE_DIR the locales are looked for under the working directory, so the test
    // must then run from the source root.
    const char* source = std::getenv("CORE_SOURCE_DIR");
    hs.locale_dir = std::string(source ? source : ".") + "/locales";  // the error answer
    grpc_ = rpc::InitGrpcServer(hs, rpc::Grpc{graph_->grpc_router, {}}, nullptr);
    grpc_->Start();
    // Only the host is set above, so the address to dial is asked of the running server.
    channel_ = rpc_test::Dial(grpc_->address());
  }
  // Takes things down in the reverse order of SetUp: the client's channel, then the server, and
  // the base fixture last, because the server's providers work on the modules that the base owns.
  void TearDown() override {
    channel_.reset();
    if (grpc_) grpc_->Stop();
    grpc_.reset();
    FrontTest::TearDown();
  }

  // The reply of a method; `user` "" sends no token, `project` "" no project.
  api::Response Rpc(const std::string& method, const std::string& request, const std::string& user = kRoot,
                    bool with_project = true) {
    // A missing token or project is left out of the metadata altogether, not sent as an empty
    // value.
    rpc_test::Metadata md;
    if (!user.empty()) md.emplace("authorization", TokenOf(user));
    if (with_project) md.emplace("x-request-project", project_);
    std::string bytes;
    const grpc::Status status =
        rpc_test::CallRaw(*channel_, "/core.TableDataService/" + method, request, &bytes, md);
    // A refusal also ends with gRPC status OK: the error travels in the reply's status, code, info
    // and detail. A failure here therefore means that the transport or the routing broke, not that
    // the provider said no.
    EXPECT_TRUE(status.ok()) << method << " " << status.error_message();
    api::Response reply;
    reply.ParseFromString(bytes);
    return reply;
  }
  // Checks the parts that successful replies share and hands back the result's JSON text. The
  // reply's own count stays 0 even for the batch writes, whose number is inside the result, as in
  // {"count":1}.
  std::string Result(const std::string& method, const std::string& request, const std::string& user = kRoot) {
    const api::Response r = Rpc(method, request, user);
    EXPECT_TRUE(r.status()) << method << ": " << r.info() << " " << r.detail();
    EXPECT_EQ(r.code(), 200) << method;
    EXPECT_EQ(r.info(), "ok") << method;
    EXPECT_EQ(r.count(), 0) << method;
    return r.result();
  }
  // The error's text of a refused call.
  std::string Refusal(const std::string& method, const std::string& request, const std::string& user = kRoot,
                      bool with_project = true) {
    // The code comes first in the joined text, so a test can compare a prefix: three characters
    // for "401", nine for "120010007".
    const api::Response r = Rpc(method, request, user, with_project);
    EXPECT_FALSE(r.status()) << method << " " << r.result();
    return std::to_string(r.code()) + " " + r.info() + " " + r.detail();
  }

  std::unique_ptr<rpc::GrpcServer> grpc_;
  std::shared_ptr<grpc::Channel> channel_;
};

// The rows run in order and build on each other. From p1 and p2, the creates add g1, g2 and g3,
// and the deletes take g3 and g2 away; then s1, s2 and s3 come and s3 and s2 go. That leaves p1,
// p2, g1 and s1, the four records the last read counts, so a row added or moved can change that
// number.
TEST_P(TableDataServiceTest, EveryMethodOnItsMainPath) {
  // A row without a user runs as root. UpdateManyByDB finds its record by the id in the data: its
  // query names a key that no record has, and the count is still 1.
  const struct {
    const char* method;
    std::string request;
    const char* want;  // the result's JSON text
    const char* user = kRoot;
  } calls[] = {
      {"Create", New("pumps", R"({"id":"g1","name":"G'1"})"), R"({"InsertedID":"g1"})"},
      {"CreateMany", New("pumps", R"([{"id":"g2","name":"G2"},{"id":"g3","name":"G3"}])"), R"({"InsertedIDs":["g2","g3"]})"},
      {"Update", Change("pumps", "g2", R"({"name":"G2"})"), R"({"status":"ok"})"},
      {"Replace", Change("pumps", "g3", R"({"name":"G3"})"), R"({"status":"ok"})"},
      {"UpdateMany", Many("pumps", R"({"id":"g3"})", R"({"name":"G3b"})"), R"({"count":1})"},
      {"DeleteMany", Query("pumps", R"({"id":"g3"})"), R"({"count":1})"},
      {"Delete", One("pumps", "g2"), R"({"status":"ok"})"},
      {"FindTableDataDeptByDeptIDs", Plain(R"({"table":"areas","data":["a1"]})"),
       R"([{"all":true,"data":null,"tableId":"pumps"}])"},
      {"GetWarningFilterIDs", api::EmptyRequest().SerializeAsString(), "[]", "u1"},
      {"FindTagByID", One("pumps", "p1"), R"([{"id":"flow","name":"Flow"}])"},
      {"FindCommandByID", One("pumps", "p1"), "[]"},
      {"CreateByDB", New("pumps", R"({"id":"s1","name":"S"})"), R"({"InsertedID":"s1"})"},
      {"UpdateByDB", Change("pumps", "s1", R"({"name":"S'1"})"), R"({"status":"ok"})"},
      {"ReplaceByDB", Change("pumps", "s1", R"({"id":"s1","name":"S'2"})"), R"({"status":"ok"})"},
      {"CreateManyByDB", New("pumps", R"([{"id":"s2"},{"id":"s3"}])"), R"({"InsertedIDs":["s2","s3"]})"},
      {"UpdateManyByDB", Many("pumps", R"({"ignored":1})", R"([{"id":"s2","name":"N"}])"), R"({"count":1})"},
      {"DeleteManyByDB", Query("pumps", R"({"id":"s3"})"), R"({"count":1})"},
      {"DeleteByDB", One("pumps", "s2"), R"({"status":"ok"})"},
  };
  // The whole JSON text is compared, so the order of the keys and the spacing are part of what is
  // checked.
  for (const auto& call : calls) EXPECT_EQ(Result(call.method, call.request, call.user), call.want) << call.method;

  // The reads, with apostrophes as they were sent.
  const json::value list =
      json::Parse(Result("Query", Query("pumps", R"({"filter":{"id":"g1"},"project":{"name":1}})")));
  // Stops the test on a wrong size, because the next line indexes the first element.
  ASSERT_EQ(list.as_array().size(), 1u) << json::Marshal(list);
  EXPECT_EQ(list.as_array()[0].as_object().at("name"), json::value("G'1"));
  EXPECT_EQ(json::Parse(Result("QueryByTableId", Query("pumps", R"({"filter":{"id":"g1"}})"))).as_array().size(), 1u);
  EXPECT_EQ(json::Parse(Result("Get", One("pumps", "g1"))).as_object().at("name"), json::value("G'1"));
  const json::value stored = json::Parse(Result("QueryByDB", Query("pumps", R"({"filter":{"id":"s1"}})")));
  ASSERT_EQ(stored.as_array().size(), 1u);
  // The name must be the one ReplaceByDB wrote, S'2, and not the S'1 that UpdateByDB left before
  // it.
  EXPECT_EQ(stored.as_array()[0].as_object().at("name"), json::value("S'2"));
  EXPECT_EQ(json::Parse(Result("GetByDB", One("pumps", "p1"))).as_object().at("name"), json::value("P1"));
  // An empty query is accepted and selects without a filter.
  EXPECT_EQ(json::Parse(Result("Query", Query("pumps", ""))).as_array().size(), 4u) << "p1, p2, g1, s1";
}

// Each call is refused by the first check it meets, in the frame's order.
TEST_P(TableDataServiceTest, FrameRefusesInItsOrder) {
  // The three Query rows with the same broken text show the order: without a token the token is
  // refused, with a token but no project the project is, and only with both does the decoding
  // error appear. Update and Create answer their data error even with neither. "[1]" is valid
  // JSON, but it is refused because an object is needed.
  const struct {
    const char* method;
    std::string request;
    const char* user;
    bool project;
    const char* refusal;  // a text the refusal holds
  } cases[] = {
      // The data is decoded before the metadata is looked at.
      {"Update", Change("pumps", "p1", "[1]"), "", false, "data is not a JSON object"},
      {"Create", New("pumps", "{not json"), "", false, "syntax"},
      {"Query", Query("pumps", "{not json"), "", false, "无Token认证信息"},
      {"Query", Query("pumps", "{not json"), kRoot, false, "无项目信息"},
      {"Query", Query("pumps", "{not json"), kRoot, true, "unmarshal query err,"},
      {"DeleteMany", Query("pumps", "[1]"), kRoot, true, "unmarshal query err,"},
      // A token without a project reads nothing of the project "".
      {"Get", One("pumps", "p1"), kRoot, false, "无项目信息"},
      {"FindTableDataDeptByDeptIDs", Plain(R"({"table":"areas"})"), kRoot, true, "未传入需要过滤的部门ID"},
      {"FindTableDataDeptByDeptIDs", Plain(R"({"table":"areas","data":"a1"})"), kRoot, true, "未传入需要过滤的部门ID"},
  };
  for (const auto& c : cases) {
    const std::string refusal = Refusal(c.method, c.request, c.user, c.project);
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.method << ": " << refusal;
  }
}

// Only the service's own identities write as "service": a user's writes are logged and
// announced as over HTTP.
TEST_P(TableDataServiceTest, OnlyTheServiceWritesAsService) {
  // Discards the messages that SetUp caused, so the counts below cover only this test's calls.
  broker_.Take();
  for (const char* caller : {kRoot, "app1"}) {
    // An id for each caller, such as "svc-app1", keeps the second create from meeting the first
    // one's record.
    const std::string id = std::string("svc-") + caller;
    EXPECT_EQ(Result("Create", New("pumps", R"({"id":")" + id + R"(","name":")" + id + R"("})"), caller), R"({"InsertedID":")" + id + R"("})");
  }
  const std::vector<std::string> quiet = Kinds(broker_.Take());
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "tabledata"), 0) << "no record message between services";
  // Also the baseline for the check at the end: from zero rows here, one row there can only come
  // from u1's write.
  EXPECT_EQ(Rows("log").size(), 0u);

  // The same method and table as above with only the caller changed, so the log row and the
  // message follow from who calls.
  EXPECT_EQ(Result("Create", New("pumps", R"({"id":"mine","name":"M"})"), "u1"), R"({"InsertedID":"mine"})");
  const std::vector<std::string> logged = Kinds(broker_.Take());
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "tabledata"), 1);
  EXPECT_EQ(Rows("log").size(), 1u);
}

// Update changes the keys it is sent; Replace makes the document the record.
TEST_P(TableDataServiceTest, UpdateKeepsWhatReplaceClears) {
  // The flow of 3 is the key that neither call below sends: Update must leave it at 3 and Replace
  // must not.
  Save("pumps", {R"({"id":"k1","name":"K1","flow":3})"});
  EXPECT_EQ(Result("Update", Change("pumps", "k1", R"({"name":"K2"})")), R"({"status":"ok"})");
  json::object stored = FrontTest::Stored("pumps", "k1");
  EXPECT_EQ(stored.at("name"), json::value("K2"));
  EXPECT_EQ(json::Marshal(stored.at("flow")), "3");
  EXPECT_EQ(Result("Replace", Change("pumps", "k1", R"({"name":"K3"})")), R"({"status":"ok"})");
  stored = FrontTest::Stored("pumps", "k1");
  EXPECT_EQ(stored.at("name"), json::value("K3"));
  const json::value* flow = stored.if_contains("flow");
  // Passes whether the emptied column is missing from the record or is there with another value;
  // only the old 3 fails.
  EXPECT_TRUE(flow == nullptr || json::Marshal(*flow) != "3") << "left out, so written empty: " << json::Marshal(stored);
}

// Two separate limits are tested here: who may call, then which tables may be named. The documents
// in the first list are JSON of the kind each method expects, so a decoding error cannot take the
// place of the 401.
TEST_P(TableDataServiceTest, StorageMethodsServeTheServiceOnModelTablesOnly) {
  // A user's token reaches no storage-only method.
  const struct {
    const char* method;
    std::string request;
  } all[] = {
      {"QueryByDB", Query("pumps", "")},          {"GetByDB", One("pumps", "p1")},
      {"DeleteByDB", One("pumps", "p1")},         {"DeleteManyByDB", Query("pumps", "")},
      {"UpdateByDB", Change("pumps", "p1", "{}")}, {"ReplaceByDB", Change("pumps", "p1", "{}")},
      {"CreateByDB", New("pumps", "{}")},          {"CreateManyByDB", New("pumps", "[{}]")},
      {"UpdateManyByDB", Many("pumps", "", "[]")},
  };
  for (const auto& m : all) {
    EXPECT_EQ(Refusal(m.method, m.request, "u1").substr(0, 3), "401") << m.method;
  }
  // The refused calls included deletes and updates of p1; the record still being there under its
  // old name shows that none of them reached the storage.
  EXPECT_EQ(FrontTest::Stored("pumps", "p1").at("name"), json::value("P1"));
  // GetByDB has the token and project checks of the others.
  EXPECT_NE(Refusal("GetByDB", One("pumps", "p1"), "").find("无Token认证信息"), std::string::npos);
  EXPECT_NE(Refusal("GetByDB", One("pumps", "p1"), kRoot, false).find("无项目信息"), std::string::npos);

  // Only a model's record table or its archive copy.
  for (const auto& m : {std::pair{"QueryByDB", Query("user", "")}, std::pair{"GetByDB", One("user", "root")},
                        std::pair{"CreateByDB", New("user", R"({"id":"x"})")},
                        std::pair{"QueryByDB", Query("nomodel", "")}, std::pair{"GetByDB", One("nomodel", "p1")}}) {
    // These calls run as root, so it is the table that is refused, not the caller. "user" does
    // exist in the project, but it is not a model's record table; "nomodel" belongs to no model.
    EXPECT_EQ(Refusal(m.first, m.second).substr(0, 9), "120010007") << m.first << " " << m.second;
  }
  // The option passes the record query's check.
  EXPECT_NE(Refusal("QueryByDB", Query("pumps", R"({"filter":{"password":1}})")).find("400"), std::string::npos);

  EXPECT_EQ(Result("CreateByDB", New("pumps_@archive", R"({"id":"old","name":"Old"})"), "app1"),
            R"({"InsertedID":"old"})");
  EXPECT_EQ(json::Parse(Result("GetByDB", One("pumps_@archive", "old"), "app1")).as_object().at("name"),
            json::value("Old"));
  // One record, though pumps itself holds p1 and p2: the archive name reaches its own table and
  // not the live one.
  EXPECT_EQ(json::Parse(Result("QueryByDB", Query("pumps_@archive", ""))).as_array().size(), 1u);
}

// The data points of an asset are read as the caller; the service's identities read as root.
TEST_P(TableDataServiceTest, DataPointsAsTheCallerMayViewThem) {
  // Being refused a view of the asset shows as an empty list in a successful reply, not as an
  // error. The app1 call below asks for the same p2 and gets its point.
  EXPECT_EQ(Result("FindTagByID", One("pumps", "p2"), "u1"), "[]");
  EXPECT_EQ(Result("FindTagByID", One("pumps", "p1"), "u1"), R"([{"id":"flow","name":"Flow"}])");
  EXPECT_EQ(Result("FindTagByID", One("pumps", "p2"), "app1"), R"([{"id":"flow","name":"Flow"}])");
  EXPECT_EQ(Result("FindCommandByID", One("pumps", "p1"), "u2"), "[]");
}

// The model's own points and commands, kept as JSON text in its feature column as the
// model writes leave them, come before the asset's.
TEST_P(TableDataServiceTest, ModelPointsAndCommandsComeFromTheModelRow) {
  // The model table needs the device column before the update below can write to it.
  client_->UpdateTable(c_, project_, "table", db::testing::TextTable("table", {"id", "device"}));
  entity::Row device;
  // The network timeout of 30 reappears in the answer on the model's point t1, while the asset's
  // own point flow comes without one.
  device.Set("device", R"({"settings":{"network":{"timeout":30}},"tags":[{"id":"t1","name":"T1"}],)"
                       R"("commands":[{"name":"start"}]})");
  client_->UpdateByID(c_, project_, "table", db::Param("pumps"), db::Record{device, nullptr});
  EXPECT_EQ(Result("FindTagByID", One("pumps", "p1")),
            R"([{"id":"t1","name":"T1","timeout":30},{"id":"flow","name":"Flow"}])");
  const json::value commands = json::Parse(Result("FindCommandByID", One("pumps", "p1")));
  ASSERT_TRUE(commands.is_array() && commands.as_array().size() == 1) << json::Marshal(commands);
  EXPECT_EQ(commands.as_array()[0].as_object().at("name"), json::value("start"));
}

// Runs each test above once per engine, so the expected texts and counts must hold on all of them.
DB_INSTANTIATE_ON_EVERY_ENGINE(TableDataServiceTest);

}  // namespace
}  // namespace record
