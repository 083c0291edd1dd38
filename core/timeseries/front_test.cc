// Time-series data through the service's own modules on loopback HTTP and gRPC, over the
// test engine, real Redis, a real influxd and the MQTT broker: history as each caller may
// see it (a restricted user never receives a value of a record outside his grant, whatever
// he sends), the answer's rounding and labels, latest values, the send and the correction
// with its log entry, and the token every route and method needs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "api/api.pb.h"
#include "core/app/config.h"
#include "core/app/front_test_fixture.h"
#include "core/core.grpc.pb.h"
#include "core/model/reads.h"
#include "core/record/query/logic.h"
#include "core/timeseries/logic_impl.h"
#include "core/timeseries/store.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/flux/test_flux_server.h"
#include "lib/grpc/test_support.h"
#include "lib/http/query_escape.h"
#include "lib/mq/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/own_redis_test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"
#include "lib/tsdb/tsdb.h"

namespace timeseries {
namespace {

using std::chrono::milliseconds;

std::string Escape(std::string_view text) { return http::QueryEscape(text); }

// Every number the answer holds, as text (a value that leaks shows here).
void Numbers(const json::value& v, std::vector<double>& out) {
  if (v.is_number()) out.push_back(v.to_number<double>());
  if (v.is_array()) {
    for (const auto& e : v.get_array()) Numbers(e, out);
  }
  if (v.is_object()) {
    for (const auto& [k, e] : v.get_object()) Numbers(e, out);
  }
}

class TsdbFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    std::string mqtt;
    REQUIRE_SERVER(influx_, "CORE_TEST_INFLUXDB");
    REQUIRE_SERVER(mqtt, "CORE_TEST_MQTT");
    subscriber_.Start(mqtt, project_);
    broker_ = subscriber_.publisher();
    CreateTables({&entity::UserSchema(), &entity::DeptSchemaNoStruct(), &entity::UserDept(), &entity::RoleSchema(),
                  &entity::UserRole(), &entity::LogSchema()});
    // u1 may see r1 and r3 of m (the records of his department), ugrant r2 alone.
    SaveDocs(entity::UserSchema(),
             {R"~({"id":"adm","name":"adm","isSuper":true})~",
              R"~({"id":"u1","name":"<b>u1</b>","tableDataSetting":[{"table":{"id":"m"},"selectRecord":[{"id":"r1"},{"id":"r3"}]}]})~",
              R"~({"id":"ugrant","name":"ugrant","tableDataSetting":[{"table":{"id":"m"},"selectRecord":[{"id":"r2"}]}]})~",
              R"~({"id":"uall","name":"uall","tableSetting":[{"id":"m"}]})~", R"~({"id":"unone","name":"unone","onlyNode":true})~"});
    // A model with a department field: its records of a department are seen by that
    // department's users (here granted by record, as the department's grant reads).
    const json::object model = json::Parse(R"~({"id":"m","title":"泵","function":["device","computed"],"creator":{"id":"root"},
        "schema":{"properties":{"name":{"type":"string"},"dept":{"type":"array","relateTo":"Department"}}},
        "device":{"tags":[{"id":"p1","fixed":2},{"id":"p2","statsMethod":"runtime","showSetting":{"unit":"h","policy":"ceil"}},
                          {"id":"p3"}]},"computed":{"tags":[]}})~").as_object();
    db_name_ = "t" + crypto::NewObjectID();
    Serve({"路由", "时序客户端", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储", "部门记录读取", "用户存储",
           "记录读取", "角色", "部门", "数据权限", "操作日志", "用户", "模型", "数据查询", "时序数据"},
          [&](app::config::Config& s) {
            s.app.tsdb.db_name = db_name_;
            s.app.tsdb.influx.sharding = sharding_;
            if (sharding_) s.app.tsdb.influx.create_database_sql = "CREATE DATABASE %s";
            s.app.tsdb.influx.addr = "http://" + influx_;
            s.influx = settings::Flux{"127.0.0.1", flux_.port(), "core", "flux-secret"};
          });
    tsdb_ = served_->graph->tsdb;
    // The model through its own route (its feature columns), its records as stored rows.
    auto made = Call("POST", "/core/t/schema", json::Marshal(model), "root");
    ASSERT_EQ(made.status, 200) << made.body;
    auto layouts = served_->graph->Use<model::store::RecordLayouts>();
    layouts->WidenRecordTable(project_, "m", model);
    auto layout = layouts->RecordLayout(project_, model);
    for (const char* id : {"r1", "r2", "r3"}) {
      const json::object doc{{"id", id}, {"name", id}, {"dept", std::string(id) == "r2" ? R"(["D2"])" : R"(["D1"])"}};
      std::vector<db::Record> r{{entity::RowFromJson(*layout, doc), layout.get()}};
      client_->Save(c_, project_, "m", &r);
    }

    tsdb_->Query(project_, "CREATE DATABASE \"" + Database() + "\"");
    // One value per record: r1 1.11111, r2 2.22222, r3 3.33333 (p1), p2 5400 s, p3 1.23456.
    std::vector<tsdb::Row> points;
    int64_t ms = 1672531200000;  // 2023-01-01T00:00:00Z
    for (int i = 1; i <= 3; ++i) {
      tsdb::Row row;
      row.table_name = "m";
      row.ts = std::chrono::system_clock::time_point(milliseconds(ms + i * 1000));
      row.tags = {{"id", "r" + std::to_string(i)}, {"department", i == 2 ? "D2" : "D1"}};
      row.fields = {{"p1", 1.11111 * i}, {"p2", 5400}, {"p3", 1.23456}};
      points.push_back(row);
    }
    tsdb_->Write(project_, points);
  }
  void TearDown() override {
    if (tsdb_) tsdb_->Query(project_, "DROP DATABASE \"" + Database() + "\"");
    FrontTest::TearDown();
    subscriber_.Stop();
  }

  json::value Query(const std::string& user, const std::string& items, bool post = true) {
    auto r = post ? Call("POST", "/core/data/query", items, user)
                  : Call("GET", "/core/data/query?query=" + Escape(items), "", user);
    EXPECT_EQ(r.status, 200) << items << " " << r.body;
    return json::Parse(r.body);
  }

  // The "数据分析" entries of the log.
  std::vector<entity::Row> AnalysisEntries() {
    db::QueryOption q;
    q.filter = json::object{{"type", "数据分析"}};
    db::Holder h;
    h.type = &entity::LogSchema().Table();
    client_->FindFilter(c_, project_, "log", q, &h);
    return std::move(h.rows);
  }

  // The domain's logic over the served modules, its realtime hashes on the Redis at `address`.
  logic::TsdbLogic LogicOver(const std::string& address) {
    logic::Deps d;
    d.root_user = "root";
    d.client = tsdb_;
    d.records = served_->graph->Use<record::query::logic::Records>();
    d.models = served_->graph->Use<model::logic::ModelPoints>();
    d.realtime = std::make_shared<store::Realtime>(redisdb::NewClient(redisdb::testing::SingleNode(address)));
    return logic::TsdbLogic(std::move(d));
  }

  // With `sharding_` each project has its own database and a model's series is its id.
  std::string Database() const { return sharding_ ? project_ : db_name_; }
  std::string Series(const std::string& model) const { return sharding_ ? model : project_ + "_" + model; }
  void CallerTextNeverReachesInfluxd();
  void PairsWhoseNamesJoinReadAsTheirLayoutNamesThem();

  bool sharding_ = false;
  std::string influx_, db_name_;
  std::shared_ptr<tsdb::TSDB> tsdb_;
  // The Flux endpoint of geo queries: answers as the test sets it, every script recorded.
  std::mutex flux_mutex_;
  flux_test::Answer flux_answer_ = [](const flux_test::Received&, http_client_test::Exchange& ex) { ex.Answer(200, ""); };
  flux_test::FluxServer flux_{[this](const flux_test::Received& r, http_client_test::Exchange& ex) {
    flux_test::Answer answer;
    {
      std::lock_guard lock(flux_mutex_);
      answer = flux_answer_;
    }
    answer(r, ex);
  }};
  mq::testing::ProjectSubscriber subscriber_;
};

TEST_P(TsdbFrontTest, HistoryIsLabelledAndRounded) {
  for (bool post : {true, false}) {
    const json::value answer = Query("root", R"~([{"tableId":"m","id":"r1","fields":["p1","p2","p3"]}])~", post);
    const auto& series = answer.at("results").at(0).at("series").at(0).as_object();
    EXPECT_EQ(series.at("name"), json::value(project_ + "_m"));
    EXPECT_EQ(series.at("columns"), json::Parse(R"~(["time","p1","p2","p3"])~"));
    EXPECT_EQ(series.at("values"), json::Parse(R"~([["2023-01-01T00:00:01Z",1.11,2,1.235]])~")) << post;
  }
  // An alias is labelled as its data point.
  const json::value aliased = Query("root", R"~([{"tableId":"m","id":"r2","fields":["mean(p1) AS avg"]}])~");
  EXPECT_EQ(aliased.at("results").at(0).at("series").at(0).at("values").at(0).at(1).to_number<double>(), 2.22);
  // Two plain items in one call, then an instant-sampling item answered first.
  const json::value order = Query("root", R"~([{"tableId":"m","id":"r1","fields":["p1"]},
      {"tableId":"m","id":"r3","fields":["p1"],"type":"minute","startTime":{"second":0},
       "where":["time >= '2023-01-01T00:00:00Z'","time < '2023-01-01T00:02:00Z'"]}])~");
  ASSERT_EQ(order.at("results").as_array().size(), 2u);
  EXPECT_EQ(order.at("results").at(0).at("series").at(0).at("values").at(0).at(1).to_number<double>(), 3.33);
  EXPECT_EQ(order.at("results").at(1).at("series").at(0).at("values").at(0).at(1).to_number<double>(), 1.11);
  // GET with "query" null runs over no items; without it the input is refused first.
  EXPECT_EQ(Query("root", "null", false), json::Parse(R"~({"results":[]})~"));
  EXPECT_EQ(Call("GET", "/core/data/query", "", "").status, 400);
}

TEST_P(TsdbFrontTest, ARestrictedUserNeverReadsOutsideHisRecords) {
  const char* attempts[] = {
      R"~([{"tableId":"m","fields":["p1"]}])~",
      R"~([{"tableId":"m","id":"r2","fields":["p1"]}])~",
      R"~([{"tableId":"m","andDataId":["r2"],"fields":["p1"]}])~",
      R"~([{"tableId":"m","andDataId":["r1","r2"],"fields":["p1"]}])~",
      R"~([{"tableId":"m","fields":["p1"],"where":["time > 0 or id = 'r2'"]}])~",
      R"~([{"tableId":"m","fields":["p1"],"otherCondition":["id = 'r1'","or id = 'r2'"]}])~",
      R"~([{"tableId":"m","fields":["p1"],"department":["D2"]}])~",
      R"~([{"tableId":"m","fields":["p1"],"where":["time > 0) or (id = 'r2'"]}])~",
      R"~([{"tableId":"m","fields":["p1"],"andDataId":"r2"}])~",
  };
  for (const char* items : attempts) {
    SCOPED_TRACE(items);
    auto r = Call("POST", "/core/data/query", items, "u1");
    std::vector<double> numbers;
    if (r.status == 200) Numbers(json::Parse(r.body), numbers);
    for (double n : numbers) EXPECT_NE(n, 2.22) << r.body;
  }
  std::vector<double> mine;
  Numbers(Query("u1", R"~([{"tableId":"m","fields":["p1"]}])~"), mine);
  EXPECT_NE(std::find(mine.begin(), mine.end(), 1.11), mine.end());
  EXPECT_NE(std::find(mine.begin(), mine.end(), 3.33), mine.end());
  // One record granted; none; the whole model; an administrator.
  std::vector<double> granted;
  Numbers(Query("ugrant", R"~([{"tableId":"m","fields":["p1"]}])~"), granted);
  EXPECT_EQ(granted, std::vector<double>{2.22});
  EXPECT_EQ(Query("unone", R"~([{"tableId":"m","fields":["p1"]}])~"), json::object());
  for (const char* user : {"uall", "adm", "root"}) {
    std::vector<double> all;
    Numbers(Query(user, R"~([{"tableId":"m","fields":["p1"]}])~"), all);
    EXPECT_EQ(all.size(), 3u) << user;
  }
  // A model without an entry: nothing permitted, refused in the builder.
  auto other = Call("POST", "/core/data/query", R"~([{"tableId":"other"}])~", "u1");
  EXPECT_EQ(other.status, 400);
  EXPECT_NE(other.body.find("120170003"), std::string::npos) << other.body;
}

TEST_P(TsdbFrontTest, GeoListsAreAnsweredThroughFluxOncePerItem) {
  const std::string csv =
      "#datatype,string,long,dateTime:RFC3339,double,string,string,string\n"
      "#group,false,false,false,false,true,true,true\n"
      "#default,_result,,,,,,\n"
      ",result,table,_time,_value,_field,_measurement,id\n"
      ",,0,2023-01-01T00:00:01.5Z,1.11111,p1," + project_ + "_m,r1\n";
  {
    std::lock_guard lock(flux_mutex_);
    flux_answer_ = [csv](const flux_test::Received&, http_client_test::Exchange& ex) { flux_test::CsvAnswer(ex, csv); };
  }
  const std::string list = R"~([{"tableId":"m","fields":["p1"]},
      {"tableId":"m","fields":["p1"],"geo":{"type":"box","minLat":1,"maxLat":2,"minLon":3,"maxLon":4}},
      {"tableId":"m","fields":["p1"],"geo":{"type":"circle","lat":1,"lon":2,"radius":3}}])~";
  const json::value answer = Query("u1", list);
  ASSERT_EQ(answer.at("results").as_array().size(), 3u) << answer;
  EXPECT_EQ(answer.at("results").at(1).at("series").at(0).at("values"), json::Parse(R"~([["2023-01-01T00:00:01Z",1.11]])~"));
  auto got = flux_.received();
  ASSERT_EQ(got.size(), 3u);  // each item once, by Flux alone
  for (const auto& r : got) {
    EXPECT_EQ(r.authorization, "Basic Y29yZTpmbHV4LXNlY3JldA==");
    EXPECT_NE(r.body.find("r.id =~ /^r1$|^r3$/"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("r2"), std::string::npos) << r.body;
  }
  EXPECT_EQ(got[0].body.find("import"), std::string::npos);
  EXPECT_EQ(got[1].body.rfind("import \"experimental/geo\"\n", 0), 0u);

  // No grant: nothing reaches the store. A hostile range: refused before anything is sent.
  EXPECT_EQ(Query("unone", list), json::object());
  auto hostile = Call("POST", "/core/data/query",
                      R"~([{"tableId":"m","fields":["p1"],"where":["time > 0) |> drop(columns:[\"id\"]"],"geo":{}}])~", "root");
  EXPECT_EQ(hostile.status, 400);
  EXPECT_EQ(flux_.received().size(), 3u);
  // The record's text stays a literal.
  Query("root", R"~([{"tableId":"m","id":"r1\") or true or (\"","fields":["p1"],"geo":{}}])~");
  ASSERT_EQ(flux_.received().size(), 4u);
  EXPECT_NE(flux_.received()[3].body.find(R"~(r.id == "r1\") or true or (\"")~"), std::string::npos);

  // A refusal of the endpoint, an error table and a stream cut short answer 120170011 with
  // the store's text.
  const std::string cut = csv + ",,0,2023-01-01T00:00:02Z,2.5,p1," + project_ + "_m,r3\n";
  const struct {
    const char* name;
    flux_test::Answer answer;
    std::string text;
  } failures[] = {
      {"401",
       [](const flux_test::Received&, http_client_test::Exchange& ex) {
         ex.Answer(401, R"~({"code":"unauthorized","message":"unauthorized access"})~");
       },
       "unauthorized access"},
      {"500", [](const flux_test::Received&, http_client_test::Exchange& ex) { ex.Answer(500, "internal trouble"); },
       "internal trouble"},
      {"error table",
       [](const flux_test::Received&, http_client_test::Exchange& ex) {
         flux_test::CsvAnswer(ex, "#datatype,string,string\n#group,true,true\n#default,,\n,error,reference\n"
                                  ",failed to execute query: timeout,897\n");
       },
       "failed to execute query: timeout"},
      {"cut",
       [cut](const flux_test::Received&, http_client_test::Exchange& ex) {
         ex.StartChunked();
         ex.Chunk(cut.substr(0, cut.size() - 12));
         ex.Close();
       },
       ""},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    {
      std::lock_guard lock(flux_mutex_);
      flux_answer_ = f.answer;
    }
    auto refused = Call("POST", "/core/data/query", list, "root");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("120170011"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find(f.text), std::string::npos) << refused.body;
    EXPECT_EQ(refused.body.find("flux-secret"), std::string::npos);
  }
}

TEST_P(TsdbFrontTest, HostileTextLeavesTheStoreWhole) {
  const char* attempts[] = {
      R"~([{"tableId":"m\"; DROP MEASUREMENT \"p_m","fields":["p1"]}])~",
      R"~([{"tableId":"m","fields":["p1\"; DROP MEASUREMENT \"m"]}])~",
      R"~([{"tableId":"m","id":"r1'; DROP DATABASE x; select * from m where id='"}])~",
      R"~([{"tableId":"m","where":["time > 0; DROP MEASUREMENT m"]}])~",
      R"~([{"tableId":"m","fill":"none); DROP MEASUREMENT m; select (1"}])~",
      R"~([{"tableId":"m","order":"time desc; DROP SERIES FROM m"}])~",
      R"~([{"tableId":"m","group":["id; DROP MEASUREMENT m"]}])~",
      R"~([{"tableId":"m","department":["D1/; DROP MEASUREMENT m; select * from /x"]}])~",
  };
  for (const char* items : attempts) {
    auto r = Call("POST", "/core/data/query", items, "root");
    EXPECT_TRUE(r.status == 400 || r.status == 200) << items << r.body;
  }
  // The correction's keys: a line break would start a line of the caller's own, so it is
  // refused before anything is written; commas, blanks and "=" stay in the name they are.
  for (const char* body : {R"~({"tableId":"m\nother","id":"r1","fields":{"p1":1},"time":1000})~",
                           R"~({"tableId":"m","id":"r1\nm,id=r2 p1=9","fields":{"p1":1},"time":1000})~",
                           R"~({"tableId":"m","id":"r1","fields":{"p1\nm,id=r2 p1":9},"time":1000})~"}) {
    EXPECT_EQ(Call("PATCH", "/core/data/modify", body, "root").status, 400) << body;
  }
  auto odd = Call("PATCH", "/core/data/modify", R"~({"tableId":"m","id":"r1","fields":{"p 1,id=r2":4.5},"time":1672531209000})~", "root");
  ASSERT_EQ(odd.status, 200) << odd.body;
  auto literal = tsdb_->Query(project_, "select \"p 1,id=r2\" from \"" + project_ + "_m\" where id = 'r1'");
  ASSERT_EQ(literal.at(0).series.size(), 1u);
  EXPECT_EQ(literal[0].series[0].values.at(0).at(1).to_number<double>(), 4.5);
  std::vector<double> all;
  Numbers(Query("root", R"~([{"tableId":"m","fields":["p1"]}])~"), all);
  EXPECT_EQ(all.size(), 3u) << "every point is still there";
}

TEST_P(TsdbFrontTest, PastTheCapsNothingIsSent) {
  auto r = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["p1"],"group":["time(1s)"],
      "where":["time >= '2023-01-01T00:00:00Z'","time < '2024-01-01T00:00:00Z'"]}])~", "root");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("120170019"), std::string::npos) << r.body;
  r = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["p1"],"type":"minute","startTime":{"second":0},
      "where":["time >= '2023-01-01T00:00:00Z'","time < '2023-02-01T00:00:00Z'"]}])~", "root");
  EXPECT_NE(r.body.find("120170019"), std::string::npos) << r.body;
}

TEST_P(TsdbFrontTest, LatestValues) {
  const auto now_ms = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  redis_->HSet(project_ + ":m:r1:data", std::map<std::string, std::string>{
      {"p1", R"~({"time":)~" + std::to_string(now_ms) + R"~(,"value":3.14159})~"}, {"p3", R"~({"value":"on"})~"}});
  redis_->HSet(project_ + ":m:r2:data", std::map<std::string, std::string>{{"p1", R"~({"time":5000,"value":9})~"}});
  auto r = Call("POST", "/core/data/latest",
                R"~([{"tableId":"m","id":"r1","tagId":"p1"},{"tableId":"m","id":"r1","tagId":"p3"},
                    {"tableId":"m","id":"r2","tagId":"p1"},{"tableId":"m","id":"r1","tagId":5},
                    {"tableId":"m","id":"r1","tagId":"p2"}])~",
                "u1");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::value v = json::Parse(r.body);
  ASSERT_EQ(v.as_array().size(), 3u) << r.body;
  EXPECT_EQ(v.at(0).at("value").to_number<double>(), 3.14);
  EXPECT_FALSE(v.at(0).as_object().contains("off"));
  EXPECT_EQ(v.at(1).at("value"), "on");
  EXPECT_EQ(v.at(1).at("off"), true);
  EXPECT_TRUE(v.at(2).at("value").is_null());
  const json::value all = json::Parse(Call("GET", "/core/data/latest?query=" +
                                               Escape(R"~([{"tableId":"m","id":"r2","allTag":true}])~"), "", "adm").body);
  ASSERT_EQ(all.as_array().size(), 3u);
  EXPECT_EQ(all.at(0).at("tagId"), "p1");
  EXPECT_EQ(all.at(0).at("off"), true);
  redis_->Del({project_ + ":m:r1:data", project_ + ":m:r2:data"});
}

// The realtime cache away as a whole (its server stopped) answers 400/120170005, not nulls.
TEST_P(TsdbFrontTest, LatestValuesWithTheCacheAwayAnswer120170005) {
  redisdb::testing::OwnRedis own;
  ASSERT_TRUE(own.WaitReady());
  const logic::TsdbLogic tsdb = LogicOver(own.address());
  const std::vector<json::object> items{json::object{{"tableId", "m"}, {"id", "r1"}, {"tagId", "p1"}}};
  const json::array read = tsdb.FindQueryTagsRealtimeData(c_, project_, "root", items);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0].at("value").is_null());
  own.Stop();
  try {
    tsdb.FindQueryTagsRealtimeData(c_, project_, "root", items);
    ADD_FAILURE() << "a stopped cache answered";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), 120170005);
  }
}

TEST_P(TsdbFrontTest, SendAndCorrect) {
  subscriber_.Take();
  EXPECT_EQ(Call("POST", "/core/data/save", R"~({"tableId":"m","tableDataId":7,"fields":{"p1":1}})~", "u1").status, 401);
  EXPECT_EQ(Call("POST", "/core/data/save", R"~({"tableId":"m","id":"r2","fields":{"p1":1}})~", "u1").status, 401);
  auto none = Call("POST", "/core/data/save", R"~({"tableId":"m","fields":{"p1":1}})~", "u1");
  EXPECT_NE(none.body.find("120170006"), std::string::npos) << none.body;
  auto sent = Call("POST", "/core/data/save", R"~({"tableId":"m","id":"r1","fields":{"p1":1.5},"time":1000})~", "u1");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.body, "\"存储数据点成功\"");
  std::vector<mq::testing::Received> messages;
  for (auto& m : subscriber_.Take()) {
    if (m.topic.rfind("data/", 0) == 0) messages.push_back(std::move(m));
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].topic, "data/" + project_ + "/m/r1");
  EXPECT_EQ(json::Parse(messages[0].payload),
            json::Parse(R"~({"tableId":"m","tableDataId":null,"fields":{"p1":1.5},"id":"r1","time":1000,"inputMap":null})~"));

  EXPECT_EQ(Call("PATCH", "/core/data/modify", R"~({"tableId":"m","id":"r2","fields":{"p1":0},"time":1000})~", "u1").status,
            401);
  auto fixed = Call("PATCH", "/core/data/modify",
                    R"~({"tableId":"m","id":"r1","fields":{"p1":7.5},"oldFields":{"p1":"<i>1</i>"},"tagName":"温度<x>","time":1672531201000})~",
                    "u1", {"X-Forwarded-For: 6.6.6.6, 10.0.0.1"});
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  EXPECT_EQ(fixed.body, "\"修改数据点成功\"");
  // The correction is its own series (an empty department tag is left out) at its millisecond.
  auto stored = tsdb_->Query(project_, "select p1 from \"" + project_ + "_m\" where id = 'r1' and time = 1672531201000ms");
  ASSERT_EQ(stored.at(0).series.size(), 1u);
  bool corrected = false;
  for (const auto& row : stored[0].series[0].values) corrected = corrected || row.at(1).to_number<double>() == 7.5;
  EXPECT_TRUE(corrected) << "the correction row is at its millisecond";
  const std::vector<entity::Row> entries = AnalysisEntries();
  ASSERT_EQ(entries.size(), 1u);
  const json::object entry = entity::LogSchema().FromEntity(entries[0]);
  const std::string diff(entry.at("diff").as_string());
  EXPECT_NE(diff.find("&lt;b&gt;u1&lt;/b&gt;"), std::string::npos) << diff;
  EXPECT_NE(diff.find("【温度&lt;x&gt;】"), std::string::npos) << diff;
  EXPECT_NE(diff.find("&lt;i&gt;1&lt;/i&gt;<span style=\"color: blue\">修改</span>为7.5"), std::string::npos) << diff;
  // No proxy is trusted here: the forwarding header names no one, the peer is logged.
  EXPECT_EQ(entry.at("remoteAddr"), "127.0.0.1");
  for (const auto& m : subscriber_.Take()) EXPECT_EQ(m.topic.rfind("logHandle", 0), std::string::npos) << m.topic;
}

// An id that would split the reading's topic, match as a wildcard or be cut at a NUL is
// refused naming its field, and nothing goes out.
TEST_P(TsdbFrontTest, SendRefusesIdsThatAreNoTopicSegment) {
  subscriber_.Take();
  struct Case {
    std::string body, field;
  };
  const std::vector<Case> cases = {
      {R"~({"tableId":"m","id":"r\u00001","fields":{"x":1}})~", "id"},
      {R"~({"tableId":"m","id":"r\n1","fields":{"x":1}})~", "id"},
      {R"~({"tableId":"m","id":"r/1","fields":{"x":1}})~", "id"},
      {R"~({"tableId":"m","id":"r.1","fields":{"x":1}})~", "id"},
      {R"~({"tableId":"m","tableDataId":"r#","fields":{"x":1}})~", "tableDataId"},
      {R"~({"tableId":"m\u0000x","id":"r1","fields":{"x":1}})~", "tableId"},
      {R"~({"tableId":"m+","id":"r1","fields":{"x":1}})~", "tableId"},
  };
  for (const auto& c : cases) {
    const auto r = Call("POST", "/core/data/save", c.body, "u1");
    EXPECT_EQ(r.status, 400) << c.body << " " << r.body;
    EXPECT_TRUE(json::Parse(r.body).as_object().contains(c.field)) << c.body << " " << r.body;
  }
  // Wait for a message sent after the refusals: none of them went out before it.
  ASSERT_EQ(Call("POST", "/core/data/save", R"~({"tableId":"m","id":"r1","fields":{"x":1}})~", "u1").status, 200);
  std::vector<std::string> topics;
  for (const auto& m : subscriber_.Take()) {
    if (m.topic.rfind("data/", 0) == 0) topics.push_back(m.topic);
  }
  EXPECT_EQ(topics, std::vector<std::string>{"data/" + project_ + "/m/r1"});
}

// A correction the store refuses (its database is gone) answers the store's error and
// writes no "数据分析" entry.
TEST_P(TsdbFrontTest, ARefusedCorrectionAnswersAndLogsNothing) {
  tsdb_->Query(project_, "DROP DATABASE \"" + db_name_ + "\"");
  auto refused = Call("PATCH", "/core/data/modify", R"~({"tableId":"m","id":"r1","fields":{"p1":7.5},"time":1000})~", "u1");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("database not found"), std::string::npos) << refused.body;
  EXPECT_TRUE(AnalysisEntries().empty());
}

// With the log's count limit reached the correction is still stored and answered; only
// its "数据分析" entry is left out.
TEST_P(TsdbFrontTest, AReachedLogLimitStillStoresTheCorrection) {
  CreateTables({&entity::SettingSchemaNoStruct()});
  SaveDocs(entity::SettingSchemaNoStruct(), {R"({"id":"s","log":{"logCountLimit":{"maxCount":1}}})"});
  SaveDocs(entity::LogSchema(), {R"({"id":"earlier","type":"登录"})"});
  auto fixed = Call("PATCH", "/core/data/modify", R"~({"tableId":"m","id":"r1","fields":{"p1":8.25},"time":1672531205000})~", "u1");
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  EXPECT_EQ(fixed.body, "\"修改数据点成功\"");
  auto stored = tsdb_->Query(project_, "select p1 from \"" + project_ + "_m\" where id = 'r1' and time = 1672531205000ms");
  ASSERT_EQ(stored.at(0).series.size(), 1u);
  EXPECT_EQ(stored[0].series[0].values.at(0).at(1).to_number<double>(), 8.25);
  EXPECT_TRUE(AnalysisEntries().empty());
}

// The latest values of several records and data points are one pipeline on the server:
// its count of read events rises by one for the call, its HGETALL count by the hashes.
TEST_P(TsdbFrontTest, LatestValuesAreOnePipelinePerCall) {
  redisdb::testing::OwnRedis own;
  ASSERT_TRUE(own.WaitReady());
  auto cache = redisdb::NewClient(redisdb::testing::SingleNode(own.address()));
  for (const char* id : {"r1", "r2", "r3"}) {
    cache->HSet(project_ + ":m:" + id + ":data",
                std::map<std::string, std::string>{{"p1", R"~({"time":5000,"value":1})~"}, {"p3", R"~({"time":5000,"value":2})~"}});
  }
  const logic::TsdbLogic tsdb = LogicOver(own.address());
  const std::vector<json::object> items{
      json::object{{"tableId", "m"}, {"id", "r1"}, {"tagId", "p1"}}, json::object{{"tableId", "m"}, {"id", "r1"}, {"tagId", "p3"}},
      json::object{{"tableId", "m"}, {"id", "r2"}, {"tagId", "p1"}}, json::object{{"tableId", "m"}, {"id", "r3"}, {"allTag", true}}};
  ASSERT_EQ(tsdb.FindQueryTagsRealtimeData(c_, project_, "root", items).size(), 6u);  // its connection opened
  const auto stat = [&](const std::string& section, const std::string& key) {
    const std::string info = cache->Do({"INFO", section}).str;
    const size_t at = info.find(key + ":");
    EXPECT_NE(at, std::string::npos) << info;
    return at == std::string::npos ? std::string() : info.substr(at + key.size() + 1, info.find('\r', at) - at - key.size() - 1);
  };
  cache->Do({"CONFIG", "RESETSTAT"});
  ASSERT_EQ(tsdb.FindQueryTagsRealtimeData(c_, project_, "root", items).size(), 6u);
  // The INFO read itself is one of the reads counted.
  EXPECT_EQ(stat("stats", "total_reads_processed"), "2");
  EXPECT_EQ(stat("commandstats", "cmdstat_hgetall").substr(0, 8), "calls=3,");
}

TEST_P(TsdbFrontTest, EveryRouteAndMethodNeedsAToken) {
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/core/data/query?query=%5B%5D"}, {"POST", "/core/data/query"},  {"GET", "/core/data/latest?query=%5B%5D"},
      {"POST", "/core/data/latest"},        {"POST", "/core/data/save"},   {"PATCH", "/core/data/modify"},
  };
  for (const auto& [method, path] : routes) {
    const char* body = std::string(path).find("save") != std::string::npos || std::string(path).find("modify") != std::string::npos
                           ? R"~({"tableId":"m","id":"r1","fields":{"p1":1}})~"
                           : "[]";
    auto r = Call(method, path, body, "");
    EXPECT_EQ(r.status, 401) << method << " " << path << " " << r.body;
  }
  auto stub = core::DataQueryService::NewStub(served_->channel);
  const auto meta = [&](const std::string& user) {
    rpc_test::Metadata md;
    if (!user.empty()) md.emplace("authorization", served_->TokenOf(project_, user));
    md.emplace("x-request-project", project_);
    return md;
  };
  api::CreateRequest post;
  post.set_data(R"~([{"tableId":"m","id":"r1","fields":["p1"]}])~");
  api::Response reply;
  ASSERT_TRUE(rpc_test::Call(*stub, &core::DataQueryService::Stub::PostQuery, post, reply, meta("u1")).ok());
  EXPECT_TRUE(reply.status());
  EXPECT_EQ(reply.code(), 200);
  EXPECT_EQ(reply.info(), "ok");
  EXPECT_EQ(json::Parse(reply.result()).at("results").at(0).at("series").at(0).at("values").at(0).at(1).to_number<double>(), 1.11);
  api::QueryRequest get;
  ASSERT_TRUE(rpc_test::Call(*stub, &core::DataQueryService::Stub::GetQuery, get, reply, meta("u1")).ok());
  EXPECT_EQ(json::Parse(reply.result()), json::Parse(R"~({"results":[]})~"));
  api::CreateRequest latest;
  latest.set_data(R"~([{"tableId":"m","id":"r2","tagId":"p1"}])~");
  ASSERT_TRUE(rpc_test::Call(*stub, &core::DataQueryService::Stub::PostLatest, latest, reply, meta("u1")).ok());
  EXPECT_EQ(json::Parse(reply.result()), json::array());
  rpc_test::Call(*stub, &core::DataQueryService::Stub::PostQuery, post, reply, meta(""));
  EXPECT_FALSE(reply.status());
}

// A condition that would end the statement, sent as a restricted user and as root by
// POST, GET and gRPC: each answers 400 under 120170003 naming the element, influxd parses
// no statement, and the canaries (another model, another project, one to be dropped) stay
// whole and unread. The refusals of each kind name their own code under the outer one.
void TsdbFrontTest::CallerTextNeverReachesInfluxd() {
  std::string log;
  REQUIRE_SERVER(log, "CORE_TEST_INFLUXDB_LOG");
  std::vector<tsdb::Row> canaries;
  for (const auto& [model, value] : {std::pair{"m2", 9.99}, std::pair{"x_m", 8.88}, std::pair{"dropme", 7.77}}) {
    tsdb::Row row;
    row.table_name = model;
    row.ts = std::chrono::system_clock::time_point(milliseconds(1672531205000));
    row.tags = {{"id", "r1"}};
    row.fields = {{"p1", value}};
    canaries.push_back(row);
  }
  tsdb_->Write(project_, canaries);
  const std::string hostile = R"~([{"tableId":"m","where":["\"p1\" =~ /x\\\\/ and \"p2\" =~ /)); select * from \")~" +
                              project_ + R"~(_m2\" --/"]}])~";
  const auto log_size = [&] { return std::ifstream(log, std::ios::ate).tellg(); };
  const auto before = log_size();
  auto stub = core::DataQueryService::NewStub(served_->channel);
  // A user granted r1 and r3, this project's root, and the root of a second project.
  const std::string second = project_ + "b";
  const std::pair<std::string, std::string> callers[] = {{"u1", project_}, {"root", project_}, {"root", second}};
  const auto as = [&](const std::pair<std::string, std::string>& caller, const std::string& method,
                      const std::string& path, std::string body) {
    http_test::Options o;
    o.headers = {"x-request-project: " + caller.second, "Content-Type: application/json",
                 "Authorization: Bearer " + served_->TokenOf(caller.second, caller.first)};
    o.body = std::move(body);
    return http_test::Fetch(method, served_->http->Url(path), o);
  };
  for (const auto& caller : callers) {
    const std::string& user = caller.first;
    SCOPED_TRACE(user + " of " + caller.second);
    for (bool post : {true, false}) {
      auto r = post ? as(caller, "POST", "/core/data/query", hostile)
                    : as(caller, "GET", "/core/data/query?query=" + Escape(hostile), "");
      EXPECT_EQ(r.status, 400) << r.body;
      const json::value body = json::Parse(r.body);
      EXPECT_EQ(body.at("code"), 120170003);
      EXPECT_NE(std::string(body.at("message").as_string()).find("第 1 个查询项的 where 第 1 个元素"), std::string::npos) << r.body;
    }
    rpc_test::Metadata md;
    md.emplace("authorization", served_->TokenOf(caller.second, user));
    md.emplace("x-request-project", caller.second);
    api::CreateRequest post;
    post.set_data(hostile);
    api::Response reply;
    rpc_test::Call(*stub, &core::DataQueryService::Stub::PostQuery, post, reply, md);
    EXPECT_FALSE(reply.status());
    EXPECT_EQ(reply.code(), 120170003);
    EXPECT_NE(reply.info().find("where"), std::string::npos) << reply.info();
  }
  std::ifstream read(log);
  read.seekg(before);
  // Only this project's statements: tests beside this one query the same influxd. influxd
  // logs each statement with its sources qualified by their database.
  for (std::string line; std::getline(read, line);) {
    if (line.find("Executing query") == std::string::npos) continue;
    EXPECT_EQ(line.find(project_), std::string::npos) << line;
  }
  for (const char* model : {"m2", "x_m", "dropme"}) {
    auto kept = tsdb_->Query(project_, "select p1 from \"" + Series(model) + "\"");
    ASSERT_EQ(kept.at(0).series.size(), 1u) << model;
  }
  // The second project's root reads nothing of this project's model.
  auto elsewhere = as(callers[2], "POST", "/core/data/query", R"~([{"tableId":"m"}])~");
  std::vector<double> seen;
  if (elsewhere.status == 200) Numbers(json::Parse(elsewhere.body), seen);
  EXPECT_TRUE(seen.empty()) << elsewhere.body;

  // Each refusal: the outer code, and the refusal it wraps named in the message.
  const struct {
    const char* what;
    std::string items;
    const char* named;  // in the message
  } refusals[] = {
      {"a condition", R"~([{"tableId":"m","where":["p1 > 1; drop measurement m"]}])~", "where 第 1 个元素"},
      {"a field", R"~([{"tableId":"m","fields":["p1","nothere"]}])~", "(120170007)"},
      {"a bound", R"~([{"tableId":"m","where":["time >= '2023-13-01T00:00:00Z'"]}])~", "(120170012)"},
      {"a bound with a group", R"~([{"tableId":"m","where":["time >= '2023-13-01T00:00:00Z'"],"group":["time(1h)"]}])~",
       "(120170012)"},
      {"a time group of 0", R"~([{"tableId":"m","group":["time(0h)"]}])~", "(120170017)"},
      {"a model outside the grant", R"~([{"tableId":"other"}])~", "(120170010)"},
  };
  const auto quiet = log_size();
  for (const auto& k : refusals) {
    SCOPED_TRACE(k.what);
    auto r = Call("POST", "/core/data/query", k.items, "u1");
    EXPECT_EQ(r.status, 400);
    const json::value body = json::Parse(r.body);
    EXPECT_EQ(body.at("code"), 120170003) << r.body;
    EXPECT_NE(std::string(body.at("message").as_string()).find(k.named), std::string::npos) << r.body;
  }
  {
    std::ifstream after(log);
    after.seekg(quiet);
    for (std::string line; std::getline(after, line);) {
      if (line.find("Executing query") != std::string::npos) {
        EXPECT_EQ(line.find(project_), std::string::npos) << "a refused item sent " << line;
      }
    }
  }
  // The store's own refusal stays under the outer code with the store's text.
  auto store = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["percentile(p1)"]}])~", "root");
  EXPECT_EQ(store.status, 400);
  EXPECT_EQ(json::Parse(store.body).at("code"), 120170003) << store.body;
  // Ordinary conditions answer as before.
  std::vector<double> mine;
  Numbers(Query("u1", R"~([{"tableId":"m","fields":["p1"],"where":["time >= '2023-01-01T00:00:00Z'","p1 > 1 or id = 'r2'"]}])~"), mine);
  EXPECT_EQ(mine.size(), 2u);
  for (double n : mine) EXPECT_TRUE(n == 1.11 || n == 3.33) << n;
}

TEST_P(TsdbFrontTest, CallerTextNeverReachesInfluxd) { CallerTextNeverReachesInfluxd(); }

// The same with one database per project.
class TsdbShardedFrontTest : public TsdbFrontTest {
 protected:
  void SetUp() override {
    sharding_ = true;
    TsdbFrontTest::SetUp();
  }
};

TEST_P(TsdbShardedFrontTest, CallerTextNeverReachesInfluxd) { CallerTextNeverReachesInfluxd(); }

// Two (project, model) pairs whose joined forms meet, ("P", "b_m9") and ("P_b", "m9"), their
// points stored straight into influxd (as by a project registered before such ids were
// refused), each read through the history route as its project's root. With one database
// per project each pair reads only its own points; in the shared database both pairs name
// the one measurement "P_b_m9", so each reads both: no read can tell them apart there, which
// is why registration refuses the second id.
void TsdbFrontTest::PairsWhoseNamesJoinReadAsTheirLayoutNamesThem() {
  const std::string joined = project_ + "_b";  // the engine fixture drops its database
  client_->CreateDB(joined);
  for (const entity::Schema* kind : {&entity::UserSchema(), &entity::DeptSchemaNoStruct(), &entity::UserDept(),
                                     &entity::RoleSchema(), &entity::UserRole(), &entity::LogSchema()}) {
    client_->UpdateTable(c_, joined, kind->TableName(), kind->Table());
  }
  const struct {
    std::string project, model;
    double value;
  } pairs[] = {{project_, "b_m9", 1.5}, {joined, "m9", 2.5}};
  const auto as_root = [&](const std::string& project, const std::string& path, std::string body) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project, "Content-Type: application/json",
                 "Authorization: Bearer " + served_->TokenOf(project, "root")};
    o.body = std::move(body);
    return http_test::Fetch("POST", served_->http->Url(path), o);
  };
  for (const auto& p : pairs) {
    const json::object model{{"id", p.model},
                             {"title", p.model},
                             {"function", json::array{"device"}},
                             {"creator", json::object{{"id", "root"}}},
                             {"schema", json::object{{"properties", json::object{{"name", json::object{{"type", "string"}}}}}}},
                             {"device", json::object{{"tags", json::array{json::object{{"id", "v"}}}}}}};
    auto made = as_root(p.project, "/core/t/schema", json::Marshal(model));
    ASSERT_EQ(made.status, 200) << made.body;
    tsdb::Row row;
    row.table_name = p.model;
    row.ts = std::chrono::system_clock::time_point(milliseconds(1672531200000 + int64_t(p.value * 1000)));
    row.tags = {{"id", "r1"}};
    row.fields = {{"v", p.value}};
    tsdb_->Write(p.project, {row});
  }
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.project + " " + p.model);
    auto r = as_root(p.project, "/core/data/query", R"~([{"tableId":")~" + p.model + R"~(","fields":["v"]}])~");
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<double> seen;
    Numbers(json::Parse(r.body), seen);
    const std::vector<double> want = sharding_ ? std::vector<double>{p.value} : std::vector<double>{1.5, 2.5};
    EXPECT_EQ(seen, want) << r.body;
  }
  if (sharding_) tsdb_->Query(joined, "DROP DATABASE \"" + joined + "\"");
}

TEST_P(TsdbFrontTest, PairsWhoseNamesJoinReadAsTheirLayoutNamesThem) { PairsWhoseNamesJoinReadAsTheirLayoutNamesThem(); }
TEST_P(TsdbShardedFrontTest, PairsWhoseNamesJoinReadAsTheirLayoutNamesThem) { PairsWhoseNamesJoinReadAsTheirLayoutNamesThem(); }

INSTANTIATE_TEST_SUITE_P(Engines, TsdbShardedFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

// Calendar months: an end on the last boundary's day closes the last window there, and a
// month without rows gets a row in the form of the series' rows.
TEST_P(TsdbFrontTest, CalendarWindowsEndOnTheBoundarysDayAndGapsTakeTheRowsForm) {
  tsdb::Row row;
  row.table_name = "m";
  row.ts = std::chrono::system_clock::time_point(std::chrono::seconds(1709222400));  // 2024-02-29T16:00:00Z
  row.tags = {{"id", "r1"}};
  row.fields = {{"p1", 4.0}};
  tsdb_->Write(project_, {row});
  const json::value answer = Query("root", R"~([{"tableId":"m","id":"r1","fields":["last(p1)"],"group":["time(1mo)"],
      "where":["time >= '2024-01-31T16:00:00Z'","time < '2024-03-31T20:00:00Z'"]}])~");
  const auto& values = answer.at("results").at(0).at("series").at(0).at("values").as_array();
  ASSERT_EQ(values.size(), 2u) << answer;
  EXPECT_EQ(values[0], json::Parse(R"~(["2024-01-31T16:00:00Z",null])~"));
  EXPECT_EQ(values[1].at(0), "2024-02-29T16:00:00Z");
}

INSTANTIATE_TEST_SUITE_P(Engines, TsdbFrontTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace timeseries
