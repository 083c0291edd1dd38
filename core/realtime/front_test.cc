// The websocket sessions through the service's own modules on loopback: real websocket
// clients, the real token, access, role and permission modules, and the MQTT broker
// publishing the topics.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/app/config.h"
#include "core/app/front_test_fixture.h"
#include "core/realtime/settings.h"
#include "lib/auth/session_marks.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/login_info.h"
#include "lib/entity/kinds.h"
#include "lib/http/query_escape.h"
#include "lib/http/ws_test_client.h"
#include "lib/mq/kafka_client.h"
#include "lib/mq/mq.h"
#include "lib/mq/rabbitmq_client.h"
#include "lib/mq/settings.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/http_client.h"
#include "lib/testing/own_mosquitto.h"
#include "lib/testing/servers.h"
#include "lib/testing/server_turn.h"

namespace realtime {
namespace {

using http_test::WsClient;

class RealtimeFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    ConnectTheBroker();
    if (!broker_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()});
    SaveDocs(entity::UserSchema(), {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u_all","name":"a"})",
                                    R"({"id":"u_list","name":"l"})", R"({"id":"u_num","name":"n"})",
                                    R"({"id":"u_none","name":"x"})"});
    SetLogin("u_all", R"([{"tableId":"m1","data":null,"all":true}])");
    SetLogin("u_list", R"([{"tableId":"m1","data":["1","r1"],"all":false}])");
    SetLogin("u_num", R"([{"tableId":"m1","data":[1],"all":false}])");
    SetLogin("u_none", R"([])");
    Serve(kModules, Configure(), std::make_shared<auth::RedisStore>(redis_, project_ + ":blacklist:"),  // tokens that a logout ends
          std::make_shared<auth::SessionMarks>(redis_));  // tokens that a disabling ends
  }
  inline static const std::set<std::string> kModules = {
      "路由", "设置", "操作日志写入", "画面存储", "设置接口", "请求检查", "模型存储", "数据权限存储",
      "角色存储", "部门存储", "部门记录读取", "用户存储", "接口越权记录存储", "角色", "部门", "数据权限", "实时推送"};
  // Every instance hears the others' lock states on the test's Redis. The fan-out is small,
  // so that a stream of values fills it and the publisher waits for room.
  static std::function<void(app::config::Config&)> Configure() {
    const char* redis = std::getenv("CORE_TEST_REDIS");
    return [address = std::string(redis ? redis : "")](app::config::Config& c) {
      c.realtime->token_check_seconds = 1;
      c.realtime->fanout_threads = 3;
      c.realtime->fanout_queue = 4;
      if (!address.empty()) c.app.redis.addrs = {address};
    };
  }
  // A second instance of the same modules on the same stores, with a broker client of its
  // own. The client is closed with the instance, as the service closes its broker at its
  // end: its subscriptions keep it alive, and a Kafka consumer left running would join the
  // group of a later test's cluster that took its port.
  struct Instance {
    std::unique_ptr<app::testing::ServedModules> served;
    std::shared_ptr<mq::MQ> broker;
    ~Instance() {
      served.reset();
      if (broker) broker->Close();
    }
    app::testing::ServedModules* operator->() const { return served.get(); }
  };
  Instance AnotherInstance() {
    auto broker = broker_;
    ConnectTheBroker();
    std::swap(broker, broker_);
    auto served = std::make_unique<app::testing::ServedModules>(
        client_, redis_, broker, kModules, "root", Configure(),
        std::make_shared<auth::RedisStore>(redis_, project_ + ":blacklist:"), std::make_shared<auth::SessionMarks>(redis_));
    return Instance{std::move(served), std::move(broker)};
  }
  void TearDown() override {
    if (redis_) redis_->Del({project_ + ":loginInfo", project_ + ":loginValidFrom"});
    FrontTest::TearDown();
  }
  // The test's MQTT client settings for the broker at `address`. The share group is the
  // test's own, so that the instances of other tests on the same broker take none of its
  // messages.
  settings::MQTT Mqtt(const std::string& address) const {
    settings::MQTT mqtt;
    std::tie(mqtt.host, mqtt.port) = mq::testing::HostPort(address);
    mqtt.client_id_prefix = "rt-front";
    mqtt.server_name = "core" + project_;
    mqtt.connect_timeout = 5;
    return mqtt;
  }
  // The broker the service and the test publish on: MQTT here, the others below. Called
  // again for each further instance.
  virtual void ConnectTheBroker() {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_MQTT");
    broker_ = mq::NewMQTTClient(Mqtt(address));
  }
  void SetLogin(const std::string& user, const std::string& nodes) {
    cache::SetLogin(c_, *redis_, project_, user,
                    json::Parse(R"({"id":")" + user + R"(","nodeInUser":)" + nodes + "}"));
  }

  // A token of the user issued before his disabling, which ends every token he holds.
  std::string Disabled(const std::string& user) {
    const std::string token = served_->TokenOf(project_, user);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the mark falls after the token's issue
    auth::SessionMarks(redis_).EndSessions(project_, user);
    return token;
  }

  int port() const { return served_->http->port(); }
  std::string Token(const std::string& user, const std::string& project = "") const {
    return "Bearer " + served_->TokenOf(project.empty() ? project_ : project, user);
  }
  std::string Path(const std::string& type, const std::string& token, const std::string& query = "") const {
    std::string p = "/core/ws/" + type + "?x-request-project=" + project_;
    if (!token.empty()) p += "&token=" + http::QueryEscape(token);
    if (!query.empty()) p += "&query=" + http::QueryEscape(query);
    return p;
  }
  void Publish(const std::vector<std::string>& topic, const std::string& body) {
    broker_->Publish(ctx::Context(), topic, body);
  }
  // Publishes until `client` receives a frame (the session may be filed a moment after the
  // handshake): the frame.
  std::optional<std::string> PublishUntilReceived(WsClient& client, const std::vector<std::string>& topic,
                                                  const std::string& body, int tries = 120) {
    for (int i = 0; i < tries; ++i) {
      Publish(topic, body);
      if (auto frame = client.Read(std::chrono::milliseconds(500))) return frame;
      if (client.closed()) return std::nullopt;  // it ended; a timed-out read stays pending
    }
    return std::nullopt;
  }
  // The body every broker runs with two instances: each refused call announced on the
  // broker is stored by one instance of the two, and no other logs a duplicate.
  void EachViolationIsStoredOnce() {
    testing_support::CapturedLog log(4);
    auto b = AnotherInstance();
    constexpr int kCalls = 20;
    const auto count = [&] {
      try {
        return client_->Count(c_, project_, "api_permission", db::QueryOption{});
      } catch (const std::exception&) {
        return int64_t{0};
      }
    };
    // The second instance's subscription may take a moment: announce until a first row
    // lands, each announcement under an id of its own.
    for (int i = 0; i < 120 && count() == 0; ++i) {
      Publish({"apipermission", project_, "x"}, R"({"id":"probe)" + std::to_string(i) + R"(","url":"/core/x"})");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_GT(count(), 0);
    const int64_t before = count();
    for (int i = 0; i < kCalls; ++i) {
      Publish({"apipermission", project_, "x"}, R"({"id":"v)" + std::to_string(i) + R"(","url":"/core/x"})");
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count() < before + kCalls && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(count(), before + kCalls);
    // An instance that also took the calls would have logged its refused duplicates by now.
    // Only this project's count: the instances also hear the calls other tests announce on
    // the same broker for projects this database does not hold.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string refused = "项目 " + project_ + " api越权调用记录保存失败";
    EXPECT_EQ(log.Count("ERROR", refused), 0) << [&] {
      std::string lines;
      for (const auto& line : log.Lines()) {
        if (line.find(refused) == std::string::npos) continue;
        const size_t key = line.find("Key (id)");  // PostgreSQL's words; SQLite's differ
        lines += (key == std::string::npos ? line : line.substr(key)) + "\n";
      }
      return lines;
    }();
  }

  // The body every broker runs with two instances: a value published once reaches the
  // "tabledata" sessions of both, once each; with `ctl`, also after the broker restarted.
  void EveryInstancePushesEachValueOnce(const std::string& ctl = "") {
    auto b = AnotherInstance();
    const std::string query = R"([{"tableId":"m1","all":true}])";
    WsClient on_a(port(), Path("tabledata", Token("root"), query));
    WsClient on_b(b->http->port(), Path("tabledata", Token("root"), query));
    const auto round = [&](const std::string& tag) {
      // Until both instances hear the broker (a new consumer may take a while to be served).
      bool a_heard = false, b_heard = false;
      for (int i = 0; i < 240 && !(a_heard && b_heard); ++i) {
        Publish({"tabledata", project_, "m1", "sync-" + tag}, "{}");
        for (WsClient* c : {&on_a, &on_b}) {
          if (auto f = c->Read(std::chrono::milliseconds(250)); f && f->find("sync-" + tag) != std::string::npos) {
            (c == &on_a ? a_heard : b_heard) = true;
          }
        }
      }
      ASSERT_TRUE(a_heard && b_heard) << tag;
      constexpr int kValues = 5;
      for (int i = 0; i < kValues; ++i) Publish({"tabledata", project_, "m1", tag + "-" + std::to_string(i)}, "{}");
      for (WsClient* c : {&on_a, &on_b}) {
        std::map<std::string, int> got;
        while (got.size() < kValues) {
          const auto f = c->Read(std::chrono::seconds(30));
          ASSERT_TRUE(f) << tag << " " << got.size();
          const auto uid = json::Parse(*f).at("data").at("uid").as_string();
          if (uid.starts_with(tag + "-")) ++got[std::string(uid)];
        }
        for (const auto& [uid, n] : got) EXPECT_EQ(n, 1) << uid;
      }
    };
    round("before");
    if (ctl.empty()) return;
    ASSERT_EQ(std::system((ctl + " stop").c_str()), 0);
    ASSERT_EQ(std::system((ctl + " start").c_str()), 0);
    round("after");
  }

  // The body every broker runs: a value published on it reaches the "data" and "tabledata"
  // sessions that may see it, and no other.
  void ValuesReachTheirSessions() {
    WsClient data(port(), Path("data", Token("u_all"), R"([{"tableId":"m1","id":"r1","tagId":"t1"}])"));
    WsClient records(port(), Path("tabledata", Token("u_list"), R"([{"tableId":"m1","id":"r1"}])"));
    WsClient elsewhere(port(), Path("tabledata", Token("u_none"), R"([{"tableId":"m1","all":true}])"));
    // A new consumer may take a while to be given its partitions: publish until it has.
    const auto point = PublishUntilReceived(data, {"data", project_, "m1", "r1"}, R"({"fields":{"t1":2.5},"time":7})", 120);
    ASSERT_TRUE(point);
    EXPECT_EQ(*point, R"({"code":200,"data":{"tableId":"m1","tableDataId":"r1","fields":{"t1":2.5},"id":"r1","time":7,"onlineType":""}})");
    const auto record = PublishUntilReceived(records, {"tabledata", project_, "m1", "r1"}, R"({"name":"x"})", 120);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, R"({"code":200,"data":{"name":"x","tableDataId":"r1","tableId":"m1","uid":"r1"}})");
    EXPECT_EQ(elsewhere.Read(std::chrono::milliseconds(1500)), std::nullopt);  // no right to m1
  }
};

TEST_P(RealtimeFrontTest, RefusedOpeningsGetTheirFrameAndAreNeverFiled) {
  auth::Options expired_options;
  expired_options.signing_key = "served-modules-key";
  expired_options.clock = [] { return std::chrono::system_clock::now() - std::chrono::hours(5); };
  const std::string expired = "Bearer " + auth::JWTAuth(nullptr, expired_options)
                                              .GenerateToken({"project"}, project_, "u_all")
                                              .GetAccessToken();
  struct Case {
    std::string name, path;
    std::optional<std::string> first_frame;
    std::string frame;  // the whole frame, or its start when it ends in ":"
  };
  const std::string logged_out = served_->TokenOf(project_, "u_all");
  served_->tokens->DestroyToken(logged_out);
  const std::string disabled = Disabled("u_off");
  const std::string user_refused = R"({"code":400,"error":"user","message":"获取当前用户ID失败:)";
  const std::vector<Case> cases = {
      {"empty type", "/core/ws?x-request-project=" + project_, {}, R"({"code":400,"error":"subType","message":"websocket请求未指定订阅类型"})"},
      {"no token", Path("tabledata", "", "[]"), {}, R"({"code":400,"error":"token","message":"websocket请求未包含token"})"},
      {"no token, unknown type", Path("nosuch", "", "[]"), {}, R"({"code":400,"error":"token","message":"websocket请求未包含token"})"},
      {"no Bearer", Path("tabledata", served_->TokenOf(project_, "u_all"), "[]"), {}, user_refused},
      {"invalid", Path("tabledata", "Bearer abc.def.ghi", "[]"), {}, user_refused},
      {"expired", Path("tabledata", expired, "[]"), {}, user_refused},
      {"logged out", Path("tabledata", "Bearer " + logged_out, "[]"), {}, user_refused},
      {"disabled", Path("tabledata", "Bearer " + disabled, "[]"), {}, user_refused},
      {"another project", Path("tabledata", Token("adm", project_ + "x"), "[]"), {}, user_refused},
      {"root of another project", Path("tabledata", Token("root", project_ + "x"), "[]"), {}, user_refused},
      {"invalid after the first frame", Path("message", "Bearer abc"), R"({"type":"m","data":{"all":true}})", user_refused},
      {"first frame no JSON", Path("message", Token("u_all")), "nope",
       R"({"code":400,"error":"query","message":"解序列化发送过来的请求参数失败:)"},
      {"unknown type", Path("nosuch", Token("u_all"), "{}"), {},
       R"({"code":400,"error":"query","message":"请求参数中订阅类型的值不正确"})"},
      {"data without table", Path("data", Token("adm"), R"([{"id":"r1","tagId":"t"}])"), {},
       R"({"code":400,"error":"table","message":"请求的请求参数query中表ID字段为空"})"},
      {"data with an empty id", Path("data", Token("u_all"), R"([{"tableId":"m1","id":"","tagId":"t"}])"), {},
       R"({"code":400,"error":"id","message":"请求的请求参数query中id字段不存在或为空"})"},
      {"logs without levels", Path("logs", Token("adm"), R"({"tableId":"m1"})"), {},
       R"({"code":400,"error":"level","message":"请求参数query中level字段不存在或格式错误"})"},
      {"document no list", Path("tabledata", Token("adm"), R"({"a":1})"), {},
       R"({"code":400,"error":"query","message":"websocket请求参数解序列化失败:)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WsClient client(port(), k.path);
    if (k.first_frame) client.Send(*k.first_frame);
    const auto frame = client.Read();
    ASSERT_TRUE(frame);
    if (k.frame.back() == ':') {
      EXPECT_EQ(frame->substr(0, k.frame.size()), k.frame) << *frame;
    } else {
      EXPECT_EQ(*frame, k.frame);
    }
    EXPECT_EQ(client.Read(), std::nullopt);  // the session ends with its frame
    EXPECT_FALSE(client.timed_out());
  }
  // None of them was filed: a change of the project reaches only a session opened now.
  WsClient witness(port(), Path("tabledata", Token("adm"), R"([{"tableId":"m1","all":true}])"));
  EXPECT_TRUE(PublishUntilReceived(witness, {"tabledata", project_, "m1", "r1"}, R"({"a":1})"));
}

// Every type opens for a user of the project and receives what is published for it: the
// document in the URL, none where the type takes none ("report", "systemvariable"), and the
// project "default" when the URL names none.
TEST_P(RealtimeFrontTest, EveryTypeOpensAndReceivesItsTopic) {
  struct Case {
    std::string name, path;
    std::vector<std::string> topic;
    std::string body, frame;
  };
  const std::string p = project_;
  const auto bare = [&](const std::string& type, const std::string& user, const std::string& project) {
    return "/core/ws/" + type + "?token=" + http::QueryEscape(Token(user, project));
  };
  const std::vector<Case> cases = {
      {"tabledata", Path("tabledata", Token("u_all"), R"([{"tableId":"m1","id":"r1"}])"), {"tabledata", p, "m1", "r1"},
       R"({"a":1})", R"({"code":200,"data":{"a":1,"tableDataId":"r1","tableId":"m1","uid":"r1"}})"},
      {"data", Path("data", Token("u_all"), R"([{"tableId":"m1","id":"r1","tagId":"t1"}])"), {"data", p, "m1", "r1"},
       R"({"fields":{"t1":3},"time":5})",
       R"({"code":200,"data":{"tableId":"m1","tableDataId":"r1","fields":{"t1":3},"id":"r1","time":5,"onlineType":""}})"},
      {"warning", Path("warning", Token("adm"), "{}"), {"warning", p, "m1", "r1"}, R"({"level":"high","type":"t"})",
       R"({"code":200,"data":{"level":"high","tableDataId":"r1","tableId":"m1","type":"t","uid":"r1"}})"},
      {"logs", Path("logs", Token("adm"), R"({"tableId":"m1","level":["error"]})"), {"logs", p, "error", "m1", "r1"},
       R"({"message":"m"})", R"({"code":200,"data":{"message":"m","id":"r1","tableId":"m1","time":"","level":"error"}})"},
      {"systemvariable without a document", Path("systemvariable", Token("u_none")), {"systemvariable", p, "v"},
       R"({"v":1})", R"({"code":200,"data":{"v":1}})"},
      {"report without a document", Path("report", Token("u_none")), {"report", p, "x"}, R"({"id":"rep1"})",
       R"({"code":200,"data":{"id":"rep1"}})"},
      {"message", Path("message", Token("u_all"), R"({"all":true})"), {"message", p, "x"},
       R"({"id":"n1","messageType":"t","user":[{"id":"u_all"}]})", R"("id":"n1")"},
      {"historycomputed", Path("historycomputed", Token("u_all"), R"([{"projectid":")" + p + R"(","requestid":"q1"}])"),
       {"historycomputed", p, "q1"}, R"({"progress":50.256})",
       R"({"code":200,"data":{"projectid":")" + p + R"(","requestid":"q1","progress":50.26}})"},
      {"the project default", bare("systemvariable", "adm", "default"), {"systemvariable", "default", "v"}, R"({"d":1})",
       R"({"code":200,"data":{"d":1}})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WsClient client(port(), k.path);
    const auto frame = PublishUntilReceived(client, k.topic, k.body);
    ASSERT_TRUE(frame) << client.close_code() << " " << client.close_reason();
    if (k.frame.front() == '{') {
      EXPECT_EQ(*frame, k.frame);
    } else {
      EXPECT_NE(frame->find(k.frame), std::string::npos) << *frame;
    }
  }
}

TEST_P(RealtimeFrontTest, RecordChangesReachTheSessionsThatMaySeeThem) {
  struct Case {
    std::string user, query;
    bool receives;
  };
  const std::vector<Case> cases = {
      {"root", R"([{"tableId":"m1","id":"1"}])", true},
      {"adm", R"([{"tableId":"m1","id":"1"}])", true},
      {"u_all", R"([{"tableId":"m1","id":"1"}])", true},
      {"u_list", R"([{"tableId":"m1","id":"1"}])", true},
      {"u_list", R"([{"tableId":"m1","id":1}])", false},  // a number against the text "1"
      {"u_num", R"([{"tableId":"m1","id":"1"}])", false},  // the text against the number 1
      {"u_none", R"([{"tableId":"m1","all":true}])", false},
      {"u_list", R"([{"tableId":"m1","all":true}])", true},  // the listed records of the model
      {"u_list", R"([{"tableId":"m2","id":"1"}])", false},
  };
  std::vector<std::unique_ptr<WsClient>> clients;
  for (const Case& k : cases) clients.push_back(std::make_unique<WsClient>(port(), Path("tabledata", Token(k.user), k.query)));
  WsClient witness(port(), Path("tabledata", Token("root"), R"([{"tableId":"m1","all":true}])"));
  const auto first = PublishUntilReceived(witness, {"tabledata", project_, "m1", "1"}, R"({"name":"x","tableId":"bad"})");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, R"({"code":200,"data":{"name":"x","tableDataId":"1","tableId":"m1","uid":"1"}})");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].user + " " + cases[i].query);
    // The witness got a value only after every session was filed (they were opened
    // first): each receiving one has the first value published, or a later copy.
    const auto frame = clients[i]->Read(std::chrono::milliseconds(cases[i].receives ? 10000 : 1500));
    EXPECT_EQ(frame.has_value(), cases[i].receives) << frame.value_or("");
  }
}

// A session that stops reading loses its oldest values, not its connection, while another
// session of the project gets every value.
TEST_P(RealtimeFrontTest, ASlowConsumerLosesOldValuesAndTheOthersGoOn) {
  const std::string query = R"([{"tableId":"m1","all":true}])";
  WsClient stalled(port(), Path("tabledata", Token("root"), query));  // reads nothing until the end
  WsClient reader(port(), Path("tabledata", Token("root"), query));
  ASSERT_TRUE(PublishUntilReceived(reader, {"tabledata", project_, "m1", "r0"}, "{}"));
  const std::string pad(64 * 1024, 'x');
  const int kValues = 600;  // 39 MB: past the send queue's bounds and the sockets' buffers
  // The reader takes each value before the next is published, so only the stalled session
  // falls behind, however slowly this machine runs the reader.
  int got = 0;
  for (int i = 1; i <= kValues && got == i - 1; ++i) {
    Publish({"tabledata", project_, "m1", "r" + std::to_string(i)}, R"({"pad":")" + pad + R"("})");
    while (got < i) {
      const auto frame = reader.Read(std::chrono::seconds(30));
      if (!frame) break;
      if (frame->find(pad) != std::string::npos) ++got;
    }
  }
  EXPECT_EQ(got, kValues);
  // A value published now reaches the stalled session behind what is left of the burst.
  Publish({"tabledata", project_, "m1", "after"}, "{}");
  int drained = 0;
  bool after = false;
  while (auto frame = stalled.Read(std::chrono::seconds(30))) {
    if (frame->find(R"("uid":"after")") != std::string::npos) {
      after = true;
      break;
    }
    if (frame->find(pad) != std::string::npos) ++drained;
  }
  EXPECT_TRUE(after) << "closed " << stalled.close_code() << " " << stalled.close_reason();
  EXPECT_LT(drained, kValues);
}

// A stream with many values in flight: the session that reads nothing loses its oldest
// values behind its full queue, and every reading session gets the whole stream in order.
TEST_P(RealtimeFrontTest, ASlowSessionDropsAloneAndReadersGetTheWholeStream) {
  const std::string query = R"([{"tableId":"m1","all":true}])";
  WsClient stalled(port(), Path("tabledata", Token("root"), query), {}, 4096);  // reads nothing until the end
  std::vector<std::unique_ptr<WsClient>> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(std::make_unique<WsClient>(port(), Path("tabledata", Token("root"), query)));
    ASSERT_TRUE(PublishUntilReceived(*readers.back(), {"tabledata", project_, "m1", "sync"}, "{}"));
  }
  // 16 MB for each session: past the stalled one's queue of 250 values and its sockets'
  // buffers. No reader is ever more than the window behind, well inside its own queue.
  constexpr int kValues = 1000, kWindow = 100;
  const std::string pad(16 * 1024, 'x');
  std::vector<int> got(readers.size(), 0);
  const auto least = [&] { return *std::min_element(got.begin(), got.end()); };
  int next = 1;
  while (least() < kValues) {
    for (; next <= kValues && next - least() <= kWindow; ++next) {
      Publish({"tabledata", project_, "m1", "s" + std::to_string(next)}, R"({"pad":")" + pad + R"("})");
    }
    for (size_t r = 0; r < readers.size(); ++r) {
      if (got[r] >= next - 1) continue;
      const auto frame = readers[r]->Read(std::chrono::seconds(30));
      ASSERT_TRUE(frame) << "reader " << r << " after " << got[r];
      const std::string uid(json::Parse(*frame).at("data").at("uid").as_string());
      if (uid == "sync") continue;
      ASSERT_EQ(uid, "s" + std::to_string(got[r] + 1)) << "reader " << r;
      ++got[r];
    }
  }
  Publish({"tabledata", project_, "m1", "after"}, "{}");
  int received = 0, last = 0;
  bool after = false;
  while (auto frame = stalled.Read(std::chrono::seconds(30))) {
    const std::string uid(json::Parse(*frame).at("data").at("uid").as_string());
    if (uid == "after") {
      after = true;
      break;
    }
    if (uid == "sync") continue;
    const int seq = std::stoi(uid.substr(1));
    EXPECT_GT(seq, last) << "the values it kept keep their order";
    last = seq;
    ++received;
  }
  EXPECT_TRUE(after) << "closed " << stalled.close_code() << " " << stalled.close_reason();
  EXPECT_LT(received, kValues);
}

TEST_P(RealtimeFrontTest, ASessionEndsWithItsToken) {
  auth::Options short_lived;
  short_lived.signing_key = "served-modules-key";
  short_lived.expired = 2;
  const std::string token =
      "Bearer " + auth::JWTAuth(nullptr, short_lived).GenerateToken({"project"}, project_, "adm").GetAccessToken();
  WsClient session(port(), Path("tabledata", token, R"([{"tableId":"m1","all":true}])"));
  ASSERT_TRUE(PublishUntilReceived(session, {"tabledata", project_, "m1", "r1"}, "{}"));
  while (session.Read(std::chrono::seconds(30))) {
  }
  EXPECT_FALSE(session.timed_out());
  EXPECT_EQ(session.close_code(), 1008);
  EXPECT_EQ(session.close_reason(), "token ended");

  // A logout ends the session of its token at the next check, not the others.
  const std::string ended = served_->TokenOf(project_, "u_all"), kept = served_->TokenOf(project_, "adm");
  const std::string query = R"([{"tableId":"m1","all":true}])";
  WsClient out(port(), Path("tabledata", "Bearer " + ended, query));
  WsClient stays(port(), Path("tabledata", "Bearer " + kept, query));
  ASSERT_TRUE(PublishUntilReceived(out, {"tabledata", project_, "m1", "r2"}, "{}"));
  ASSERT_TRUE(PublishUntilReceived(stays, {"tabledata", project_, "m1", "r3"}, "{}"));
  served_->tokens->DestroyToken(ended);
  while (out.Read(std::chrono::seconds(30))) {
  }
  EXPECT_FALSE(out.timed_out());
  EXPECT_EQ(out.close_code(), 1008);
  EXPECT_EQ(out.close_reason(), "token ended");
  EXPECT_TRUE(PublishUntilReceived(stays, {"tabledata", project_, "m1", "r4"}, "{}"));

  // So does a disabling of its user.
  WsClient disabled(port(), Path("tabledata", Token("u_list"), query));
  ASSERT_TRUE(PublishUntilReceived(disabled, {"tabledata", project_, "m1", "r1"}, "{}"));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auth::SessionMarks(redis_).EndSessions(project_, "u_list");
  while (disabled.Read(std::chrono::seconds(30))) {
  }
  EXPECT_FALSE(disabled.timed_out());
  EXPECT_EQ(disabled.close_code(), 1008);
  EXPECT_EQ(disabled.close_reason(), "token ended");
  EXPECT_TRUE(PublishUntilReceived(stays, {"tabledata", project_, "m1", "r5"}, "{}"));
}

TEST_P(RealtimeFrontTest, DataSessionsGetTheirPointsAndTimeFilled) {
  WsClient data(port(), Path("data", Token("u_all"), R"([{"tableId":"m1","id":"r1","tagId":"t1"},{"tableId":"m1","id":"r1","tagId":"b"}])"));
  const auto frame = PublishUntilReceived(data, {"data", project_, "m1", "r1"},
                                          R"({"fields":{"t1":1.5,"b":true,"other":3},"time":0})");
  ASSERT_TRUE(frame);
  const json::value doc = json::Parse(*frame);
  EXPECT_EQ(json::Marshal(doc.at("data").at("fields")), R"({"b":1,"t1":1.5})");
  EXPECT_EQ(std::to_string(doc.at("data").at("time").as_int64()).size(), 13u);
  const std::string head = R"({"code":200,"data":{"tableId":"m1","tableDataId":"r1","fields":)";
  EXPECT_EQ(frame->substr(0, head.size()), head);  // a record's members in their order

  // The document in the first frame instead of the URL.
  WsClient framed(port(), Path("data", Token("u_all")));
  framed.Send(R"({"type":"data","data":[{"tableId":"m1","id":"r2","allTag":true}]})");
  const auto second = PublishUntilReceived(framed, {"data", project_, "m1", "r2"}, R"({"fields":{"t9":2}})");
  ASSERT_TRUE(second) << framed.close_code() << " " << framed.close_reason() << " " << framed.timed_out();
  EXPECT_EQ(json::Marshal(json::Parse(*second).at("data").at("fields")), R"({"t9":2})");
}

TEST_P(RealtimeFrontTest, LocksWithSeveralClients) {
  const auto open = [&](const std::string& user, const std::string& doc) {
    return std::make_unique<WsClient>(port(), Path("lock", Token(user), R"({"docId":")" + doc + R"(","op":"query"})"));
  };
  const auto request = [](WsClient& c, const std::string& op, const std::string& doc) {
    c.Send(R"({"type":"x","data":{"docId":")" + doc + R"(","op":")" + op + R"("}})");
  };
  auto a = open("u_all", "d1");
  const auto a_first = a->Read();
  ASSERT_TRUE(a_first);
  EXPECT_EQ(*a_first, R"({"code":200,"data":{"docId":"d1","lock":false,"lockUser":{},"viewUsers":["u_all"]}})");
  auto b = open("u_list", "d1");
  ASSERT_TRUE(b->Read());

  request(*a, "lock", "d1");
  const std::string locked_by_a = json::Marshal(json::Parse(*a->Read()).at("data").at("lockUser").at("userId"));
  EXPECT_EQ(locked_by_a, R"("u_all")");
  EXPECT_EQ(json::Parse(*b->Read()).at("data").at("lock"), true);
  request(*b, "lock", "d1");
  EXPECT_EQ(*b->Read(), R"({"code":400,"error":"lock","message":"文档已锁"})");
  request(*b, "unlock", "d1");
  EXPECT_EQ(*b->Read(), R"({"code":400,"error":"unlock","message":"不能解锁其他用户的锁"})");
  request(*b, "lock", "nodoc");
  EXPECT_EQ(*b->Read(), R"({"code":400,"error":"lock","message":"未找到文档状态"})");
  b->Send("client send keeplive message!");  // answered by nothing; the session stays

  // The holder vanishes without a close: the other viewer is told the lock is gone.
  a->Drop();
  const auto released = json::Parse(*b->Read());
  EXPECT_EQ(released.at("data").at("lock"), false);
  EXPECT_EQ(json::Marshal(released.at("data").at("viewUsers")), R"(["u_list"])");
  request(*b, "unlock", "d1");
  EXPECT_EQ(*b->Read(), R"({"code":400,"error":"unlock","message":"文档未锁"})");

  // A lock on a document the session does not view goes with the session.
  auto e = open("u_none", "d3");
  auto f = open("adm", "d4");
  ASSERT_TRUE(e->Read());
  ASSERT_TRUE(f->Read());
  request(*e, "lock", "d4");
  EXPECT_EQ(json::Parse(*f->Read()).at("data").at("lock"), true);
  e->Close();
  EXPECT_EQ(json::Parse(*f->Read()).at("data").at("lock"), false);

  // Two "lock" requests at once: one success. Both viewers are told of it; the other
  // request gets "文档已锁" as well.
  auto c = open("u_none", "d2");
  auto d = open("adm", "d2");
  ASSERT_TRUE(c->Read());
  ASSERT_TRUE(d->Read());
  std::thread tc([&] { request(*c, "lock", "d2"); });
  request(*d, "lock", "d2");
  tc.join();
  int refused = 0, told = 0;
  for (WsClient* client : {c.get(), d.get()}) {
    for (int i = 0; i < 2; ++i) {
      const auto frame = client->Read(std::chrono::milliseconds(i == 0 ? 10000 : 2000));
      if (!frame) break;
      if (*frame == R"({"code":400,"error":"lock","message":"文档已锁"})") ++refused;
      if (frame->find(R"("lock":true)") != std::string::npos) ++told;
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(told, 2);
}

// Two instances on one Redis: a lock taken through one is refused through the other, its
// message reaches the other's viewers, and the holder's close there is told here.
TEST_P(RealtimeFrontTest, LocksHoldAcrossTwoInstances) {
  auto b = AnotherInstance();
  const auto open = [&](int port, const std::string& user, const std::string& doc) {
    return std::make_unique<WsClient>(port, Path("lock", Token(user), R"({"docId":")" + doc + R"(","op":"query"})"));
  };
  const auto request = [](WsClient& c, const std::string& op, const std::string& doc) {
    c.Send(R"({"type":"x","data":{"docId":")" + doc + R"(","op":")" + op + R"("}})");
  };
  auto on_a = open(port(), "u_all", "d1");
  ASSERT_TRUE(on_a->Read());
  auto on_b = open(b->http->port(), "u_list", "d1");
  const auto b_first = on_b->Read();
  ASSERT_TRUE(b_first);
  EXPECT_EQ(*b_first, R"({"code":200,"data":{"docId":"d1","lock":false,"lockUser":{},"viewUsers":["u_all","u_list"]}})");

  request(*on_a, "lock", "d1");
  const auto a_told = on_a->Read();
  ASSERT_TRUE(a_told);
  const auto b_told = on_b->Read();
  ASSERT_TRUE(b_told);
  EXPECT_EQ(*b_told, *a_told);
  EXPECT_EQ(json::Marshal(json::Parse(*b_told).at("data").at("lockUser").at("userId")), R"("u_all")");
  request(*on_b, "lock", "d1");
  EXPECT_EQ(*on_b->Read(), R"({"code":400,"error":"lock","message":"文档已锁"})");
  request(*on_b, "unlock", "d1");
  EXPECT_EQ(*on_b->Read(), R"({"code":400,"error":"unlock","message":"不能解锁其他用户的锁"})");

  // The holder closes on A: B's viewer is told the lock is gone, and may take it.
  on_a->Close();
  const auto released = on_b->Read();
  ASSERT_TRUE(released);
  EXPECT_EQ(*released, R"({"code":200,"data":{"docId":"d1","lock":false,"lockUser":{},"viewUsers":["u_list"]}})");
  request(*on_b, "lock", "d1");
  EXPECT_EQ(json::Parse(*on_b->Read()).at("data").at("lock"), true);

  // A viewer of another project with the same document id hears nothing of it.
  const std::string other = project_ + "o";
  client_->CreateDB(other);
  client_->UpdateTable(c_, other, entity::UserSchema().TableName(), entity::UserSchema().Table());
  std::vector<db::Record> users = {{entity::UserSchema().ToEntity(json::Parse(R"({"id":"u_all","name":"a"})").as_object()),
                                    &entity::UserSchema().Table()}};
  client_->Save(c_, other, entity::UserSchema().TableName(), &users);
  cache::SetLogin(c_, *redis_, other, "u_all", json::Parse(R"({"id":"u_all","nodeInUser":[]})"));
  WsClient elsewhere(port(), "/core/ws/lock?x-request-project=" + other + "&token=" +
                                 http::QueryEscape(Token("u_all", other)) + "&query=" +
                                 http::QueryEscape(R"({"docId":"d1","op":"query"})"));
  const auto own = elsewhere.Read();
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, R"({"code":200,"data":{"docId":"d1","lock":false,"lockUser":{},"viewUsers":["u_all"]}})");
  request(*on_b, "unlock", "d1");
  EXPECT_EQ(json::Parse(*on_b->Read()).at("data").at("lock"), false);
  EXPECT_EQ(elsewhere.Read(std::chrono::milliseconds(1500)), std::nullopt);
  redis_->Del({other + ":loginInfo"});
}

TEST_P(RealtimeFrontTest, RefusedCallsAnnouncedOnTheBrokerAreStored) {
  const auto stored = [&](const std::string& id) -> std::optional<entity::Row> {
    entity::Row row;
    try {
      if (client_->Find(c_, project_, "api_permission", id, &row, &entity::APIPermissionSchema().Table())) return row;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  };
  const std::vector<std::string> topic = {"apipermission", project_, "x"};
  Publish(topic, R"({"id":"a1","url":"/core/t/schema","method":"DELETE","user":"u1","remoteAddr":"10.0.0.1","time":"2020-01-02 03:04:05"})");
  Publish(topic, R"({"id":"a2","user":{"id":"u1","name":"n"}})");
  Publish(topic, R"({"id":"a3","time":"no time"})");                // no row
  Publish(topic, R"({"id":"a4","user":7})");                        // no row
  Publish(topic, R"({"id":"a1","url":"/again"})");                  // the first row stays
  Publish({"apipermission", project_}, R"({"id":"a5"})");           // no row
  Publish({"apipermission", project_ + "zz", "x"}, R"({"id":"a6"})");  // a project not held
  Publish(topic, R"({"id":"last"})");
  std::optional<entity::Row> last;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!last && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    last = stored("last");
  }
  ASSERT_TRUE(last) << "the broker's messages were not stored";
  const auto a1 = stored("a1");
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->Text("user"), "u1");
  EXPECT_EQ(a1->Text("url"), "/core/t/schema");
  EXPECT_EQ(a1->Text("remoteAddr"), "10.0.0.1");
  EXPECT_TRUE(a1->IsNull("content"));
  const auto* time = std::get_if<entity::Time>(&a1->Get("time"));
  ASSERT_NE(time, nullptr);
  EXPECT_GT(time->UnixMilli(), int64_t{1'700'000'000'000});  // stamped at insertion, not the message's 2020
  EXPECT_EQ(stored("a2").value_or(entity::Row{}).Text("user"), "u1");
  for (const char* gone : {"a3", "a4", "a5"}) EXPECT_FALSE(stored(gone)) << gone;
  EXPECT_FALSE(client_->ProjectsHolding("api_permission").empty());
}

TEST_P(RealtimeFrontTest, ServerTime) {
  const auto reply = http_test::Fetch("GET", served_->http->Url("/core/time"), {});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), 13u);
  EXPECT_EQ(reply.body.find_first_not_of("0123456789"), std::string::npos);
  WsClient stream(port(), "/core/time/ws");
  const auto first = stream.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->find_first_not_of("0123456789"), std::string::npos);
  WsClient time(port(), "/core/ws/time");
  EXPECT_EQ(time.Read().value_or("").substr(0, 8), R"({"time":)");
  EXPECT_EQ(http_test::PlainGetStatus(port(), "/core/time/ws"), 400u);
  EXPECT_THROW(WsClient(port(), "/core/time/ws", {{"Origin", "http://elsewhere.example"}}), std::runtime_error);
}

// The sessions over each other broker: a value published there reaches the "data" and
// "tabledata" sessions that may see it.
class RealtimeRabbitTest : public RealtimeFrontTest {
  void ConnectTheBroker() override {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_RABBITMQ");
    settings::RabbitMQ config;
    std::tie(config.host, config.port) = mq::testing::HostPort(address);
    config.username = config.password = "guest";
    config.exchange = "core.rt-front";
    config.queue = "core.rt-front." + project_;
    broker_ = mq::NewRabbitClient(config);
  }
  std::optional<testing_support::ServerTurn> turn_;
};
class RealtimeKafkaTest : public RealtimeFrontTest {
  void ConnectTheBroker() override {
    if (!cluster_) {  // one cluster for every instance
      cluster_ = std::make_unique<mq::testing::MockKafkaCluster>();
      for (const char* topic : {"data", "warning", "logs", "tabledata", "systemvariable", "message", "apipermission",
                                "historycomputed", "report"}) {
        cluster_->CreateTopic(topic);
      }
    }
    settings::Kafka config;
    config.brokers = {cluster_->bootstraps()};
    config.group_id = "rt-front";
    broker_ = mq::NewKafkaClient(config);
  }
  void TearDown() override {
    RealtimeFrontTest::TearDown();
    cluster_.reset();  // after every client of it
  }
  std::unique_ptr<mq::testing::MockKafkaCluster> cluster_;
};

TEST_P(RealtimeFrontTest, ValuesReachTheirSessions) { ValuesReachTheirSessions(); }
TEST_P(RealtimeRabbitTest, ValuesReachTheirSessions) { ValuesReachTheirSessions(); }
TEST_P(RealtimeKafkaTest, ValuesReachTheirSessions) { ValuesReachTheirSessions(); }
// On a broker of the test's own: on a server engine every test process that runs the push
// can read this test's project, and on the shared broker each would store its calls too.
class RealtimeOwnMqttTest : public RealtimeFrontTest {
 protected:
  void ConnectTheBroker() override {
    if (!own_) {
      std::string shared;
      REQUIRE_SERVER(shared, "CORE_TEST_MQTT");  // the same programs as the shared one
      own_ = std::make_unique<testing_support::OwnMosquitto>();
      ASSERT_TRUE(own_->Start()) << "the test's own mosquitto did not start";
    }
    broker_ = mq::NewMQTTClient(Mqtt(own_->address()));
  }
  void TearDown() override {
    RealtimeFrontTest::TearDown();
    own_.reset();  // after every client of it
  }
  std::unique_ptr<testing_support::OwnMosquitto> own_;
};
TEST_P(RealtimeOwnMqttTest, EachViolationIsStoredOnce) { EachViolationIsStoredOnce(); }
TEST_P(RealtimeFrontTest, EveryInstancePushesEachValueOnce) { EveryInstancePushesEachValueOnce(); }
TEST_P(RealtimeRabbitTest, EveryInstancePushesEachValueOnce) { EveryInstancePushesEachValueOnce(); }
TEST_P(RealtimeKafkaTest, EveryInstancePushesEachValueOnce) { EveryInstancePushesEachValueOnce(); }

// The same across a broker restart, on the restartable servers.
// The restartable brokers are shared with other programs' tests that restart them: the
// test holds its turn from before it connects until it ends.
class RealtimeMqttRestartTest : public RealtimeFrontTest {
  void ConnectTheBroker() override {
    std::string ctl, address;
    REQUIRE_SERVER(ctl, "CORE_TEST_MQTT_CTL");
    REQUIRE_SERVER(address, "CORE_TEST_MQTT_RESTART");
    turn_.emplace(ctl);
    broker_ = mq::NewMQTTClient(Mqtt(address));
  }
  std::optional<testing_support::ServerTurn> turn_;
};
class RealtimeRabbitRestartTest : public RealtimeFrontTest {
  void ConnectTheBroker() override {
    std::string ctl, address;
    REQUIRE_SERVER(ctl, "CORE_TEST_RABBITMQ_CTL");
    REQUIRE_SERVER(address, "CORE_TEST_RABBITMQ_RESTART");
    turn_.emplace(ctl);
    settings::RabbitMQ config;
    std::tie(config.host, config.port) = mq::testing::HostPort(address);
    config.username = config.password = "guest";
    config.exchange = "core.rt-front";
    config.queue = "core.rt-front." + project_;
    broker_ = mq::NewRabbitClient(config);
  }
  std::optional<testing_support::ServerTurn> turn_;
};
TEST_P(RealtimeMqttRestartTest, EveryInstancePushesEachValueOnceAcrossARestart) {
  std::string ctl;
  REQUIRE_SERVER(ctl, "CORE_TEST_MQTT_CTL");
  EveryInstancePushesEachValueOnce(ctl);
}
TEST_P(RealtimeRabbitRestartTest, EveryInstancePushesEachValueOnceAcrossARestart) {
  std::string ctl;
  REQUIRE_SERVER(ctl, "CORE_TEST_RABBITMQ_CTL");
  EveryInstancePushesEachValueOnce(ctl);
}
INSTANTIATE_TEST_SUITE_P(Engines, RealtimeMqttRestartTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, RealtimeRabbitRestartTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);
TEST_P(RealtimeRabbitTest, EachViolationIsStoredOnce) { EachViolationIsStoredOnce(); }
TEST_P(RealtimeKafkaTest, EachViolationIsStoredOnce) { EachViolationIsStoredOnce(); }
INSTANTIATE_TEST_SUITE_P(Engines, RealtimeRabbitTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, RealtimeKafkaTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

INSTANTIATE_TEST_SUITE_P(Engines, RealtimeFrontTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, RealtimeOwnMqttTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace realtime
