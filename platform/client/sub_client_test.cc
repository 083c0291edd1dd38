#include "platform/client/sub_client.h"

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <set>
#include <thread>

#include "lib/errors/response_error.h"
#include "lib/http/server.h"
#include "lib/testing/captured_log.h"
#include "platform/client/instance_pool.h"
#include "platform/client/node_filter.h"
#include "platform/client/test_doubles.h"

namespace platform::client {
namespace {

using testing::FakeIssuer;
using testing::MemoryRegistry;
using testing::MessageOf;

// Which fake answered a call made on the channel.
std::string Answerer(const std::shared_ptr<grpc::Channel>& channel) {
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  api::TokenRequest request;
  api::Response reply;
  grpc::Status status = vsk::UserService::NewStub(channel)->GetToken(&call, request, &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();
  return reply.info();
}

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
  SubClient Make(Config config = {}) { return SubClient("vsk", std::move(config), registry_, nullptr); }

  MemoryRegistry registry_;
  FakeIssuer a_{"A"}, b_{"B"};
};

TEST_F(SubClientTest, FollowsInstancesAsTheyComeAndGoWithRoundRobin) {
  SubClient client = Make();
  client.Connect();  // no instance yet: connecting does not wait for one
  EXPECT_THROW(client.PickChannel("/vsk.UserService/GetToken"), NoInstanceError);

  registry_.Set("vsk", {a_.AsInstance()});
  EXPECT_EQ(Answerer(client.PickChannel("/vsk.UserService/GetToken")), "A");

  registry_.Set("vsk", {a_.AsInstance(), b_.AsInstance()});
  std::multiset<std::string> answered;
  for (int i = 0; i < 4; ++i) answered.insert(Answerer(client.PickChannel("/vsk.UserService/GetToken")));
  EXPECT_EQ(answered, (std::multiset<std::string>{"A", "A", "B", "B"}));

  registry_.Set("vsk", {b_.AsInstance()});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Answerer(client.PickChannel("/vsk.UserService/GetToken")), "B");

  registry_.Set("vsk", {});
  EXPECT_THROW(client.PickChannel("/vsk.UserService/GetToken"), NoInstanceError);
}

TEST_F(SubClientTest, TheChoiceLogsMethodServiceAndAddressButNoMetadata) {
  testing_support::CapturedLog log(4);
  SubClient client = Make();
  registry_.Set("vsk", {a_.AsInstance({{"zone", "secret-zone"}})});
  client.PickChannel("/vsk.ProjectService/Query");
  int lines = 0;
  for (const std::string& line : log.Lines()) {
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
  registry_.Set("vsk", {b_.AsInstance({{"zone", "a"}, {"env", "prod"}, {"extra", "x"}}), a_.AsInstance({{"zone", "a"}})});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Answerer(client.PickChannel("/vsk.UserService/GetToken")), "A");

  // A filter that keeps nothing: the connection is made, every call fails.
  config.services["vsk"].metadata = {{"zone", "z"}};
  SubClient none = Make(config);
  EXPECT_NO_THROW(none.Connect());
  EXPECT_THROW(none.PickChannel("/vsk.UserService/GetToken"), NoInstanceError);
}

TEST_F(SubClientTest, ConcurrentFirstUsesMakeOneConnection) {
  SubClient client = Make();
  registry_.Set("vsk", {a_.AsInstance()});
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (Answerer(client.PickChannel("/vsk.UserService/GetToken")) == "A") ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 8);
  EXPECT_EQ(registry_.resolves(), 1);
}

TEST_F(SubClientTest, AFailedDialIsTriedAgainOnTheNextUse) {
  SubClient client = Make();
  registry_.Set("vsk", {a_.AsInstance()});
  registry_.FailNext(1);
  EXPECT_EQ(MessageOf([&] { client.PickChannel("/vsk.UserService/GetToken"); }),
            "grpc.Dial error: registry unreachable");
  EXPECT_EQ(Answerer(client.PickChannel("/vsk.UserService/GetToken")), "A");
  EXPECT_EQ(registry_.resolves(), 2);

  registry_.FailNext(1);
  EXPECT_EQ(MessageOf([&] { client.Rest(); }), "rest error: registry unreachable");
  EXPECT_NO_THROW(client.Rest());
}

TEST_F(SubClientTest, CloseEndsDiscoveryAndLaterUsesFail) {
  SubClient client = Make();
  registry_.Set("vsk", {a_.AsInstance()});
  client.ConnectAll();
  EXPECT_EQ(registry_.open_watches(), 2u);
  client.Close();
  EXPECT_EQ(registry_.open_watches(), 0u);
  EXPECT_EQ(MessageOf([&] { client.PickChannel(); }), "grpc.Dial error: the client is closed");
  EXPECT_EQ(MessageOf([&] { client.Rest(); }), "rest error: the client is closed");
}

// A loopback HTTP service answering each path with a scripted status and body, and
// recording the headers it received.
class FakeRest {
 public:
  FakeRest() {
    server_ = std::make_unique<http::Server>(http::ServerOptions{}, [this](http::Context& c) {
      std::lock_guard<std::mutex> lock(mu_);
      last_headers_.clear();
      for (const char* name : {"Authorization", "Request-Type", "X-Extra"}) last_headers_[name] = c.GetHeader(name);
      last_body_ = c.request().body.ReadAll();
      auto it = answers_.find(c.Path());
      if (it == answers_.end()) {
        c.Data(404, "text/plain", "no route");
      } else {
        c.Data(it->second.first, "application/json", it->second.second);
      }
    });
    server_->Start();
  }
  ~FakeRest() { server_->Stop(); }

  void Answer(const std::string& path, int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = {status, std::move(body)};
  }
  std::map<std::string, std::string> last_headers() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_headers_;
  }
  Instance AsInstance() const { return Instance{"rest", "fake", "", {}, {"http://" + server_->address()}}; }

 private:
  std::unique_ptr<http::Server> server_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::map<std::string, std::string> last_headers_;
  std::string last_body_;
};

TEST_F(SubClientTest, RestAnswersOutside2xxFailWithTheDescribedError) {
  FakeRest rest;
  rest.Answer("/vsk/project", 200, "[1,2]");
  rest.Answer("/vsk/empty", 204, "");
  rest.Answer("/vsk/conflict", 409, R"({"code":100010409,"message":"名称已存在"})");
  rest.Answer("/vsk/plain", 500, "upstream down");
  registry_.Set("vsk", {rest.AsInstance()});
  SubClient client("vsk", Config{}, registry_, [](const ctx::Context&, RestRequest& r) { r.headers["X-Extra"] = "1"; });

  EXPECT_EQ(client.Rest().Do(ctx::Background(), {"GET", "/vsk/project", "", {}}), "[1,2]");
  EXPECT_EQ(rest.last_headers()["X-Extra"], "1");
  EXPECT_EQ(client.Rest().Do(ctx::Background(), {"DELETE", "/vsk/empty", "", {}}), "");
  try {
    client.Rest().Do(ctx::Background(), {"POST", "/vsk/conflict", "{}", {}});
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
    EXPECT_EQ(e.message(), "upstream down");
  }

  registry_.Set("vsk", {});
  EXPECT_THROW(client.Rest().Do(ctx::Background(), {"GET", "/vsk/project", "", {}}), NoInstanceError);
}

}  // namespace
}  // namespace platform::client
