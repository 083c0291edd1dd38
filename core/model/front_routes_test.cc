// The model routes and the model gRPC service on their main paths over the real model
// logic, on every engine: answer shapes, the "Count" header, the PATCH dispatch, and the
// request type that decides whether a change is logged.
#include <gtest/gtest.h>


#include "core/app/testing/model_front_test_support.h"
#include "lib/testing/pattern.h"

namespace model {
namespace {

using testing::Doc;

class ModelRoutesTest : public testing::FrontTest {
 protected:
  // Counts the rows of the project's "log" table with no filter. The tests compare two counts
  // taken around a call instead of expecting a fixed number, so rows written by earlier steps do
  // not matter.
  int64_t LogRows() {
    try {
      return client_->Count(c_, project_, "log", db::QueryOption{});
    } catch (const std::exception&) {
      return 0;  // no log written yet: no table
    }
  }
  // Reads the title through the store and not through a route, so a test sees what was really
  // written and not only what the answer claims.
  std::string Title(const std::string& id) { return store_->Get(c_, project_, id).Text("title"); }
};

TEST_P(ModelRoutesTest, WritesAndReadsOverHTTP) {
  auto created = AsRoot("POST", "/core/t/schema", R"({"title":"Pump","schema":{"properties":{"temp":{"type":"number"}}}})");
  ASSERT_EQ(created.status, 200) << created.body;
  json::object inserted = Doc(created.body);
  // The create answer holds the new id and nothing else. The body sent no id, so the service makes
  // one of 24 lower-case hex digits, and the later steps use it in their paths.
  ASSERT_EQ(inserted.size(), 1u) << created.body;
  const std::string id(inserted.at("InsertedID").as_string());
  EXPECT_TRUE(testing_support::FullMatch(id, "[0-9a-f]{24}")) << id;

  // The query decodes to {"withCount":true,"filter":{"id":"<id>"}}. The filter leaves one model,
  // so both the "Count" header and the list length are 1.
  auto list = AsRoot("GET", "/core/t/schema?query=%7B%22withCount%22%3Atrue%2C%22filter%22%3A%7B%22id%22%3A%22" + id + "%22%7D%7D");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.Header("count"), "1");
  json::array models = json::Parse(list.body).as_array();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].at("title"), "Pump");

  auto one = AsRoot("GET", "/core/t/schema/" + id);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(Doc(one.body).at("id").as_string(), id);

  auto replaced = AsRoot("PUT", "/core/t/schema/" + id, R"({"title":"Pump 2","schema":{"properties":{"temp":{"type":"number"}}}})");
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  EXPECT_EQ(replaced.body, R"({"status":"OK"})");
  // The PUT body carries no id; the model is found by the path alone.
  EXPECT_EQ(Title(id), "Pump 2");

  auto updated = AsRoot("PATCH", "/core/t/schema/" + id, R"({"title":"Pump 3"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.body, R"({"status":"OK"})");
  EXPECT_EQ(Title(id), "Pump 3");

  // The whole rest of the path is the id: "a/b" names no model, and "b" stays as it was.
  ASSERT_EQ(AsRoot("POST", "/core/t/schema", R"({"id":"b","title":"B"})").status, 200);
  auto nested = AsRoot("PATCH", "/core/t/schema/a/b", R"({"title":"changed"})");
  EXPECT_EQ(nested.status, 400) << nested.body;
  EXPECT_NE(nested.body.find("100030002"), std::string::npos) << nested.body;
  EXPECT_EQ(Title("b"), "B");

  // Asked without a query, the statistics name no models, so the answer is an empty list although
  // models are stored by now.
  auto stats = AsRoot("GET", "/core/t/status/stats");
  EXPECT_EQ(stats.status, 200) << stats.body;
  EXPECT_EQ(stats.body, "[]");
}

TEST_P(ModelRoutesTest, IdChangeAndDeletionOverHTTP) {
  ASSERT_EQ(AsRoot("POST", "/core/t/schema", R"({"id":"m1","title":"M1"})").status, 200);

  // Without a token the change path is refused and nothing moves.
  auto anonymous = Call("PATCH", "/core/t/schema/change/m1", R"({"id":"m2"})", "", {});
  EXPECT_EQ(anonymous.status, 401) << anonymous.body;
  EXPECT_EQ(Title("m1"), "M1");

  auto changed = AsRoot("PATCH", "/core/t/schema/change/m1", R"({"id":"m2"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.body, R"({"status":"OK"})");
  // The title "M1" is now found under the new id, which shows that the document moved with its
  // content and was not created empty.
  EXPECT_EQ(Title("m2"), "M1");
  // For an id that is gone the store answers a row whose "id" reads as empty text, which is how
  // these tests check absence.
  EXPECT_EQ(store_->Get(c_, project_, "m1").Text("id"), "");

  auto deleted = AsRoot("DELETE", "/core/t/schema/m2");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.body, R"({"status":"OK"})");
  EXPECT_EQ(store_->Get(c_, project_, "m2").Text("id"), "");
}

TEST_P(ModelRoutesTest, CountHeaderIsTheNumberOfDeviceModels) {
  // Two of the three models list "device" in "function". The plain one must be left out, so the
  // header and the answered list both give 2.
  for (const char* body : {R"({"id":"d1","title":"D1","function":["device"],"schema":{"properties":{}}})",
                           R"({"id":"d2","title":"D2","function":["device"],"schema":{"properties":{}}})",
                           R"({"id":"plain","title":"Plain","schema":{"properties":{}}})"}) {
    auto r = AsRoot("POST", "/core/t/schema", body);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto counted = AsRoot("GET", "/core/t/count");
  ASSERT_EQ(counted.status, 200) << counted.body;
  EXPECT_EQ(counted.Header("count"), "2");
  EXPECT_EQ(json::Parse(counted.body).as_array().size(), 2u) << counted.body;

  // The data-point and command reads answer their shapes without a token.
  auto tags = Call("GET", "/core/t/schema/tag/d1");
  EXPECT_EQ(tags.status, 200) << tags.body;
  // The shapes differ by route: the data points of one model come as an object, its commands as a
  // list, and the commands of several models as an object again.
  EXPECT_TRUE(json::Parse(tags.body).is_object()) << tags.body;
  auto commands = Call("GET", "/core/t/schema/command/d1");
  EXPECT_EQ(commands.status, 200) << commands.body;
  EXPECT_TRUE(json::Parse(commands.body).is_array()) << commands.body;
  auto many = Call("POST", "/core/t/schema/commands", R"(["d1","d2"])");
  EXPECT_EQ(many.status, 200) << many.body;
  EXPECT_TRUE(json::Parse(many.body).is_object()) << many.body;
}

// "Request-Type: service" is the service's own claim: a user's token that claims it still
// writes the change log, while the gRPC writes, which act as the service, write none.
TEST_P(ModelRoutesTest, OnlyTheServiceWritesUnlogged) {
  // The user's own model: another's is refused (core/app/escalation_test.cc).
  ASSERT_EQ(Call("POST", "/core/t/schema", R"({"id":"m1","title":"M1"})", TokenOf("u1")).status, 200);
  // Taken after the create, so a log row of the create itself cannot satisfy the check that the
  // PATCH was logged.
  const int64_t before = LogRows();
  auto claimed = Call("PATCH", "/core/t/schema/m1", R"({"title":"M1 user"})", TokenOf("u1"), {"Request-Type: service"});
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  EXPECT_GT(LogRows(), before) << "an unverified claim counts as a user";

  // A second baseline that includes what the user's PATCH has logged. The gRPC update must leave
  // it exactly as it is, while the title check proves that the update did take place.
  const int64_t logged = LogRows();
  api::UpdateRequest update;
  update.set_id("m1");
  update.set_data(R"({"title":"M1 service"})");
  api::Response reply = Rpc(&core::TableSchemaService::Stub::Update, update, RootMeta());
  ASSERT_TRUE(reply.status()) << reply.detail();
  EXPECT_EQ(Title("m1"), "M1 service");
  EXPECT_EQ(LogRows(), logged);
}

TEST_P(ModelRoutesTest, GrpcAnswersResultJSON) {
  using S = core::TableSchemaService::Stub;
  // What a successful reply looks like for the calls below. The count stays 0 even for Query,
  // which returns two models here, so a caller has to take the number from the result list.
  const auto ok = [](const api::Response& r, const char* what) {
    EXPECT_TRUE(r.status()) << what << ": " << r.detail();
    EXPECT_EQ(r.code(), 200) << what;
    EXPECT_EQ(r.info(), "ok") << what;
    EXPECT_EQ(r.count(), 0) << what;
    EXPECT_TRUE(r.detail().empty()) << what;
  };
  api::CreateRequest create;
  create.set_data(R"({"id":"g1","title":"G1","function":["device"],"schema":{"properties":{}}})");
  api::Response created = Rpc(&S::Create, create, RootMeta());
  ok(created, "Create");
  EXPECT_EQ(created.result(), R"({"InsertedID":"g1"})");
  create.set_data(R"({"id":"g2","title":"G2"})");
  ok(Rpc(&S::Create, create, RootMeta()), "Create");

  // An empty request carries no filter, so both g1 and g2 come back.
  api::Response all = Rpc(&S::Query, api::QueryRequest(), RootMeta());
  ok(all, "Query");
  EXPECT_EQ(json::Parse(all.result()).as_array().size(), 2u) << all.result();

  api::GetOrDeleteRequest get;
  get.set_id("g1");
  api::Response one = Rpc(&S::Get, get, RootMeta());
  ok(one, "Get");
  EXPECT_EQ(Doc(one.result()).at("title"), "G1");

  api::UpdateRequest change;
  change.set_id("g2");
  change.set_data(R"({"title":"G2 replaced"})");
  api::Response replaced = Rpc(&S::Replace, change, RootMeta());
  ok(replaced, "Replace");
  // The status text is lower-case "ok" here, while the HTTP routes answer "OK"; clients may
  // compare either one literally.
  EXPECT_EQ(replaced.result(), R"({"status":"ok"})");
  EXPECT_EQ(Title("g2"), "G2 replaced");

  // Statistics are answered per model named in "tableIds": one id gives one entry, and the request
  // without a query below gives an empty list.
  api::QueryRequest stats;
  stats.set_query(R"({"tableIds":["g1"]})");
  api::Response online = Rpc(&S::StatsQuery, stats, RootMeta());
  ok(online, "StatsQuery");
  ASSERT_EQ(json::Parse(online.result()).as_array().size(), 1u) << online.result();
  EXPECT_EQ(json::Parse(online.result()).as_array()[0].at("id"), "g1");
  api::Response none = Rpc(&S::StatsQuery, api::QueryRequest(), RootMeta());
  ok(none, "StatsQuery");
  EXPECT_EQ(none.result(), "[]");

  api::Response commands = Rpc(&S::FindCommandByID, get, RootMeta());
  ok(commands, "FindCommandByID");
  EXPECT_TRUE(json::Parse(commands.result()).is_array()) << commands.result();

  // The driver lookups act as the root user and need no token, but a driver.
  core::GetDeviceRequest devices;
  // The metadata has a project but an empty token, and the request names no driver.
  api::Response refused = Rpc(&S::QueryDeviceByDriverAndGroup, devices, Meta("", project_));
  EXPECT_FALSE(refused.status());
  // The refusal must not be the missing-token one, or the lookup would have checked a token it is
  // meant to do without.
  EXPECT_EQ(refused.detail().find("无Token"), std::string::npos) << refused.detail();
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelRoutesTest);

}  // namespace
}  // namespace model
