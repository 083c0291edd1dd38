/*
 * Checks how instances are chosen and how a service connection lives, first on the plain filter
 * and endpoint functions, then on a client facing fake servers. The registry in memory calls a
 * watch back inside Set(), so a new instance list is in force once Set() returns and no test waits
 * for discovery. The fakes answer with a name that shows where a call ended up. The registry's
 * counts of resolves and open watches show how often a connection was made and whether closing
 * ended it.
 */
#include "platform/client/sub_client.h"

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "api/api.pb.h"
#include "lib/errors/response_error.h"
#include "vsk/vsk.grpc.pb.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/tcp_proxy.h"
#include "platform/client/instance_pool.h"
#include "platform/client/node_filter.h"
#include "platform/client/test_doubles.h"
#include "platform/testing/fake_http_server.h"

namespace platform::client {
namespace {

using testing::AnswerAs;
using testing::Answerer;
using testing::InstanceOf;
using testing::MemoryRegistry;
using testing::MessageOf;

// The containment runs from instance to filter: an instance may lack pairs the filter has, but a
// pair of its own that the filter lacks drops it. Under zone=a, env=prod an instance with only
// zone=a stays and one adding extra=x goes. An instance without metadata is dropped under a
// non-empty filter, although an empty set is contained in any other.
TEST(NodeFilter, InstanceMetadataMustBeContainedInTheFilter) {
  struct Case {
    const char* name;
    FilterMetadata filter;
    std::map<std::string, std::string> instance;
    bool kept;
  };
  const Case cases[] = {
      {"empty filter keeps an instance without metadata", {}, {}, true},
      {"empty filter keeps any instance", {}, {{"zone", "a"}}, true},
      {"instance within the filter", {{"zone", "a"}, {"env", "prod"}}, {{"zone", "a"}}, true},
      {"equal sets", {{"zone", "a"}, {"env", "prod"}}, {{"zone", "a"}, {"env", "prod"}}, true},
      {"instance with a pair the filter lacks", {{"zone", "a"}, {"env", "prod"}},
       {{"zone", "a"}, {"env", "prod"}, {"extra", "x"}}, false},
      {"instance without metadata under a filter", {{"zone", "a"}}, {}, false},
      {"different value", {{"zone", "a"}}, {{"zone", "b"}}, false},
  };
  for (const Case& c : cases) {
    Instance instance{"id", "core", "", c.instance, {}};
    EXPECT_EQ(Keeps(c.filter, instance), c.kept) << c.name;
  }
}

TEST(NodeFilter, AServiceEntryReplacesTheGeneralFilterOnlyWhenNonEmpty) {
  Config config;
  config.metadata = {{"zone", "a"}};
  // An entry that is present but empty counts as no entry, so the general zone=a applies. The
  // entry for core replaces the general filter whole: env=prod remains and zone=a is gone.
  config.services["vsk"].metadata = {};
  config.services["core"].metadata = {{"env", "prod"}};
  EXPECT_EQ(FilterMetadataFor(config, "vsk"), (FilterMetadata{{"zone", "a"}}));
  EXPECT_EQ(FilterMetadataFor(config, "core"), (FilterMetadata{{"env", "prod"}}));
  EXPECT_EQ(FilterMetadataFor(config, "flow"), (FilterMetadata{{"zone", "a"}}));
}

TEST(EndpointAddress, TakesTheFirstEndpointOfTheScheme) {
  Instance instance{"id", "core", "", {}, {"http://10.0.0.1:8080", "grpc://10.0.0.1:9090", "grpc://10.0.0.2:1"}};
  EXPECT_EQ(EndpointAddress(instance, "http"), "10.0.0.1:8080");
  EXPECT_EQ(EndpointAddress(instance, "grpc"), "10.0.0.1:9090");
  EXPECT_EQ(EndpointAddress(instance, "grpcs"), std::nullopt);
  EXPECT_EQ(EndpointAddress(Instance{"id", "core", "", {}, {"grpc://"}}, "grpc"), std::nullopt);
}

class SubClientTest : public ::testing::Test {
 protected:
  // SubClient holds a mutex and cannot be moved; returning it as a temporary builds it directly in
  // the caller's variable. It keeps a reference to registry_, so it must not outlive the fixture.
  SubClient Make(Config config = {}) { return SubClient("vsk", std::move(config), registry_, nullptr); }

  SubClientTest() {
    AnswerAs(a_, "A");
    AnswerAs(b_, "B");
  }

  MemoryRegistry registry_;
  fakes::FakeGrpcServer a_, b_;
};

TEST_F(SubClientTest, FollowsInstancesAsTheyComeAndGoWithRoundRobin) {
  SubClient client = Make();
  client.Connect();  // no instance yet: connecting does not wait for one
  EXPECT_THROW(client.PickChannel("/vsk.UserService/GetToken"), NoInstanceError);

  registry_.Set("vsk", {InstanceOf(a_)});
  const std::shared_ptr<grpc::Channel> first = client.PickChannel("/vsk.UserService/GetToken");
  EXPECT_EQ(Answerer(first), "A");
  EXPECT_EQ(client.PickChannel("/vsk.UserService/GetToken"), first);  // one channel per instance

  // An instance that went and came back gets a channel of its own again.
  registry_.Set("vsk", {});
  registry_.Set("vsk", {InstanceOf(a_)});
  // The empty list dropped the old channel from the client's map. `first` still owns that channel,
  // so a new one cannot share its address and the comparison is reliable.
  EXPECT_NE(client.PickChannel("/vsk.UserService/GetToken"), first);

  registry_.Set("vsk", {InstanceOf(a_), InstanceOf(b_)});
  std::multiset<std::string> answered;
  for (int i = 0; i < 4; ++i) answered.insert(Answerer(client.PickChannel("/vsk.UserService/GetToken")));
  // Taking turns gives each instance two of the four calls; the multiset leaves open which of them
  // comes first.
  EXPECT_EQ(answered, (std::multiset<std::string>{"A", "A", "B", "B"}));

  registry_.Set("vsk", {InstanceOf(b_)});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Answerer(client.PickChannel("/vsk.UserService/GetToken")), "B");

  registry_.Set("vsk", {});
  EXPECT_THROW(client.PickChannel("/vsk.UserService/GetToken"), NoInstanceError);
}

TEST_F(SubClientTest, TheChoiceLogsMethodServiceAndAddressButNoMetadata) {
  testing_support::CapturedLog log(4);
  SubClient client = Make();
  registry_.Set("vsk", {InstanceOf(a_, {{"zone", "secret-zone"}})});
  client.PickChannel("/vsk.ProjectService/Query");
  int lines = 0;
  for (const std::string& line : log.Lines()) {
    // The first choice also makes the connection, which logs lines of its own. Those do not name
    // the method and are skipped, so the count covers the choice alone.
    if (line.find("/vsk.ProjectService/Query") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find(a_.address()), std::string::npos) << line;
    EXPECT_NE(line.find("vsk"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-zone"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 1);
}

TEST_F(SubClientTest, TheFilterDecidesAtEveryChoice) {
  Config config;
  config.metadata = {{"zone", "a"}, {"env", "prod"}};
  SubClient client = Make(config);
  registry_.Set("vsk", {InstanceOf(b_, {{"zone", "a"}, {"env", "prod"}, {"extra", "x"}}), InstanceOf(a_, {{"zone", "a"}})});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Answerer(client.PickChannel("/vsk.UserService/GetToken")), "A");

  // A filter that keeps nothing: the connection is made, every call fails.
  config.services["vsk"].metadata = {{"zone", "z"}};
  // The vsk entry replaces the general filter, and zone=a on both instances differs from its
  // zone=z. The first client holds its own copy of the settings and does not see this change.
  SubClient none = Make(config);
  EXPECT_NO_THROW(none.Connect());
  EXPECT_THROW(none.PickChannel("/vsk.UserService/GetToken"), NoInstanceError);
}

TEST_F(SubClientTest, ConcurrentFirstUsesMakeOneConnection) {
  SubClient client = Make();
  registry_.Set("vsk", {InstanceOf(a_)});
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (Answerer(client.PickChannel("/vsk.UserService/GetToken")) == "A") ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 8);
  // A thread that waited for the write lock looks again under it and finds the connection made, so
  // eight first uses ask the registry once.
  EXPECT_EQ(registry_.resolves(), 1);
}

TEST_F(SubClientTest, AFailedDialIsTriedAgainOnTheNextUse) {
  SubClient client = Make();
  registry_.Set("vsk", {InstanceOf(a_)});
  // The registry throws before it adds a watch, and the client stores a connection only once it is
  // fully built, so the failure leaves nothing behind. The failed resolve is counted too, hence
  // the two below.
  registry_.FailNext(1);
  EXPECT_EQ(MessageOf([&] { client.PickChannel("/vsk.UserService/GetToken"); }),
            "grpc.Dial error: registry unreachable");
  EXPECT_EQ(Answerer(client.PickChannel("/vsk.UserService/GetToken")), "A");
  EXPECT_EQ(registry_.resolves(), 2);

  registry_.FailNext(1);
  EXPECT_EQ(MessageOf([&] { client.Rest(); }), "rest error: registry unreachable");
  EXPECT_NO_THROW(client.Rest());
}

// The most dials a channel's reconnect pauses allow in `span`: the first at once, then one
// after each pause, 100 ms growing by 1.6 to 2 s, each shortened by at most a fifth of
// jitter; two more for a dial under way when the span began and the one the lost connection
// makes at once.
uint64_t DialsWithin(std::chrono::steady_clock::duration span) {
  const double ms = std::chrono::duration<double, std::milli>(span).count();
  uint64_t dials = 3;
  double pause = 100, spent = 0;
  // Counts the pauses that fit when each is as short as jitter allows. For 300 ms: 80 fits (4
  // dials, pause 160), 80 + 128 = 208 fits (5 dials, pause 256), 208 + 204.8 = 412.8 does not, so
  // the bound is 5.
  while ((spent += 0.8 * pause) <= ms) {
    ++dials;
    pause = std::min(pause * 1.6, 2000.0);
  }
  return dials;
}

// An instance that went away: calls fail at once while its channel dials once per pause,
// however many calls come; once it is back, calls reach it again. The inner relay stands
// for the instance's address, the outer one counts the channel's dials.
TEST_F(SubClientTest, AnAwayInstanceIsDialledOncePerPauseAndReturns) {
  testing_support::TcpProxy instance(a_.address());
  testing_support::TcpProxy counter(instance.address());
  Instance at = InstanceOf(a_);
  // The gRPC endpoint leads to the counting relay, from there to the inner relay and then to a_.
  // Cutting the inner one therefore leaves the counter reachable, and it goes on counting dials.
  at.endpoints = {"http://127.0.0.1:1", "grpc://" + counter.address()};
  registry_.Set("vsk", {at});
  SubClient client = Make();
  const auto call = [&] {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    api::TokenRequest request;
    api::Response reply;
    return vsk::UserService::NewStub(client.PickChannel("/vsk.UserService/GetToken"))
        ->GetToken(&context, request, &reply)
        .error_code();
  };
  ASSERT_EQ(call(), grpc::StatusCode::OK);

  instance.Cut();
  const uint64_t before = counter.dials();
  const auto start = std::chrono::steady_clock::now();
  // UNAVAILABLE shows that the call did not wait for the channel; a waiting call would end at its
  // 30 s deadline with DEADLINE_EXCEEDED.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(call(), grpc::StatusCode::UNAVAILABLE) << i;
  // However long the calls took on a loaded machine, the channel dialled once per pause.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LE(counter.dials() - before, DialsWithin(took)) << std::chrono::duration<double>(took).count() << " s";

  instance.Resume();
  bool back = false;
  // The channel may still be sitting out a pause of about 2 s when the instance returns, so early
  // failures are expected and the loop ends at the first success.
  for (int i = 0; i < 300 && !back; ++i) {
    back = call() == grpc::StatusCode::OK;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(back) << "no answer within 30 s of the instance's return";
}

TEST_F(SubClientTest, CloseEndsDiscoveryAndLaterUsesFail) {
  SubClient client = Make();
  registry_.Set("vsk", {InstanceOf(a_)});
  client.ConnectAll();
  EXPECT_EQ(registry_.open_watches(), 2u);
  client.Close();
  EXPECT_EQ(registry_.open_watches(), 0u);
  // The closed check comes before the choice of an instance, so this is the closed error and not
  // NoInstanceError.
  EXPECT_EQ(MessageOf([&] { client.PickChannel(); }), "grpc.Dial error: the client is closed");
  EXPECT_EQ(MessageOf([&] { client.Rest(); }), "rest error: the client is closed");
}

TEST_F(SubClientTest, RestAnswersOutside2xxFailWithTheDescribedError) {
  fakes::FakeHttpServer rest;
  rest.Script("/vsk/project", {200, "[1,2]"});
  rest.Script("/vsk/empty", {204, ""});
  rest.Script("/vsk/conflict", {409, R"({"code":100010409,"message":"名称已存在"})"});
  rest.Script("/vsk/plain", {500, "upstream down", "text/plain"});
  registry_.Set("vsk", {Instance{"rest", "fake", "", {}, {"http://" + rest.address()}}});
  SubClient client("vsk", Config{}, registry_, [](const ctx::Context&, RestRequest& r) { r.headers["X-Extra"] = "1"; });

  EXPECT_EQ(client.Rest().Do(ctx::Background(), {"GET", "/vsk/project", "", {}}), "[1,2]");
  EXPECT_EQ(rest.Requests().back().Header("x-extra"), "1");
  EXPECT_EQ(client.Rest().Do(ctx::Background(), {"DELETE", "/vsk/empty", "", {}}), "");
  try {
    client.Rest().Do(ctx::Background(), {"POST", "/vsk/conflict", "{}", {}});
    // Reached only if Do() returned; without it a missing exception would let the test pass.
    ADD_FAILURE() << "409 taken for a success";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 409);
    EXPECT_EQ(e.code(), 100010409);
    EXPECT_EQ(e.message(), "名称已存在");
  }
  try {
    client.Rest().Do(ctx::Background(), {"GET", "/vsk/plain", "", {}});
    ADD_FAILURE() << "500 taken for a success";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 500);
    EXPECT_EQ(e.message(), "") << "another server's own text is only the cause";
    // The plain text body gives no message of its own, so Text() shows the cause instead.
    EXPECT_EQ(e.Text(), "upstream down");
  }

  // The REST client already exists, so Rest() still returns it and the choice inside Do() is what
  // fails.
  registry_.Set("vsk", {});
  EXPECT_THROW(client.Rest().Do(ctx::Background(), {"GET", "/vsk/project", "", {}}), NoInstanceError);
}

}  // namespace
}  // namespace platform::client
