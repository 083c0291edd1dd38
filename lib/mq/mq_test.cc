// One test body for the three brokers: what a publish looks like to a subscriber, the
// splitting of topics, the refused segments and publishing from many threads.
#include "lib/mq/mq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "lib/crypto/random_id.h"
#include "lib/mq/factory.h"
#include "lib/mq/test_support.h"
#include "lib/testing/servers.h"

namespace mq {
namespace {

using testing::HostPort;
using testing::Inbox;
using testing::PublishUntilReceived;

// One parameter of the suite: the name picks the branch in SetUp and ends the test's name, and the
// separator builds the topic text expected back.
struct Broker {
  std::string name;
  std::string mq_type;  // as a configuration might spell it
  char separator;
};
// GoogleTest finds this by its argument's type and prints the broker's name in place of the raw
// bytes of the struct.
void PrintTo(const Broker& b, std::ostream* os) { *os << b.name; }

class BrokerTest : public ::testing::TestWithParam<Broker> {
 protected:
  void SetUp() override {
    const Broker& b = GetParam();
    config_.mq_type = b.mq_type;
    std::string address;
    if (b.name == "mqtt") {
      REQUIRE_SERVER(address, "CORE_TEST_MQTT");
      std::tie(config_.mqtt.host, config_.mqtt.port) = HostPort(address);
      // With order set, the client runs the handler on the library's delivery thread and not on a
      // worker of the subscription.
      config_.mqtt.order = true;
    } else if (b.name == "rabbit") {
      REQUIRE_SERVER(address, "CORE_TEST_RABBITMQ");
      std::tie(config_.rabbitmq.host, config_.rabbitmq.port) = HostPort(address);
      config_.rabbitmq.username = config_.rabbitmq.password = "guest";
      config_.rabbitmq.exchange = "core.test";
      config_.rabbitmq.queue = "core";
    } else {
      kafka_ = std::make_unique<testing::MockKafkaCluster>();
      // One topic for each kind the tests subscribe to; the project and the other ids do not need
      // topics of their own.
      for (const char* topic : {"tabledata", "data", "many"}) kafka_->CreateTopic(topic);
      config_.kafka.brokers = {kafka_->bootstraps()};
      config_.kafka.group_id = "core-test";
    }
    client_ = NewMQ(config_);
    // A project id of this run keeps parallel tests on one broker apart.
    project_ = "p" + crypto::NewObjectID();
  }

  void TearDown() override {
    // The client is still null when SetUp ended early.
    if (client_) client_->Close();
    client_.reset();
  }

  std::string Joined(const std::vector<std::string>& segments) const {
    std::string out;
    // The separator goes in front of every segment but the first: "data", "p1", "t" become
    // "data.p1.t" with '.'.
    for (const auto& s : segments) out += (out.empty() ? "" : std::string(1, GetParam().separator)) + s;
    return out;
  }

  // Kafka subscribes to the first segment only; the other brokers to the whole filter.
  std::vector<std::string> Subscription(const std::string& kind) const {
    return {kind, project_, "#"};
  }

  // Inboxes the client delivers into: closed in TearDown, it is done with them first.
  Inbox& NewInbox() {
    // Each inbox is allocated by itself, so references and pointers handed out earlier stay valid
    // when the vector grows.
    inboxes_.push_back(std::make_unique<Inbox>());
    return *inboxes_.back();
  }

  testing::Watchdog watchdog_;
  settings::MQ config_;
  // Declared before the client and so destroyed after it, which keeps the mock cluster up for as
  // long as the client exists.
  std::unique_ptr<testing::MockKafkaCluster> kafka_;
  std::vector<std::unique_ptr<Inbox>> inboxes_;
  std::shared_ptr<MQ> client_;
  std::string project_;
};

TEST_P(BrokerTest, PublishReachesSubscriberWithTopicTextAndParts) {
  struct Case {
    std::string kind;
    std::vector<std::string> tail;
    int split_n;
    // A part that is exactly "{p}" stands for the project id, which is known only at run time.
    std::vector<std::string> want_parts;  // "{sep}" stands for the broker's separator
  };
  // The first topic has four segments and a limit of four, so each is its own part. The second has
  // five and a limit of three: the last part keeps the rest unsplit, "t/r/x" or "t.r.x".
  const std::vector<Case> cases = {
      {"tabledata", {"table1", "rec1"}, 4, {"tabledata", "{p}", "table1", "rec1"}},
      {"data", {"t", "r", "x"}, 3, {"data", "{p}", "t{sep}r{sep}x"}},
  };
  std::string sep(1, GetParam().separator);
  // Every subscription first: Kafka consumers join their groups meanwhile.
  std::vector<Inbox*> inboxes;
  for (const auto& c : cases) {
    inboxes.push_back(&NewInbox());
    client_->Consume(ctx::Background(), Subscription(c.kind), c.split_n, inboxes.back()->handler());
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.kind);
    Inbox& inbox = *inboxes[i];
    std::vector<std::string> topic = {c.kind, project_};
    topic.insert(topic.end(), c.tail.begin(), c.tail.end());
    // The assertion leaves the test when nothing arrived, so front() below is not called on an
    // empty inbox. Repeated copies are alike, and the first one is enough.
    ASSERT_TRUE(PublishUntilReceived(*client_, topic, "payload-" + c.kind, inbox));
    auto got = inbox.messages().front();
    EXPECT_EQ(got.topic, Joined(topic));
    std::vector<std::string> want;
    for (std::string part : c.want_parts) {
      // Replaces the five characters of "{sep}" until none is left; the search may start from the
      // beginning again because a separator never contains the placeholder.
      for (auto at = part.find("{sep}"); at != std::string::npos; at = part.find("{sep}")) part.replace(at, 5, sep);
      want.push_back(part == "{p}" ? project_ : part);
    }
    EXPECT_EQ(got.parts, want);
    EXPECT_EQ(got.payload, "payload-" + c.kind);
  }
}

TEST_P(BrokerTest, RefusesSegmentsThatWouldAddressAnotherTopic) {
  std::string sep(1, GetParam().separator);
  // No segment at all, a separator inside a segment, which would read as two levels, and the
  // wildcard, which only a subscription may use.
  const std::vector<std::vector<std::string>> bad_publish = {
      {},
      {"tabledata", project_ + sep + "other"},
      {"tabledata", project_, "#"},
  };
  for (const auto& topic : bad_publish) {
    // The check has to run in the call itself: the MQTT client sends on another task, and a throw
    // from there would not reach the publisher.
    EXPECT_THROW(client_->Publish(ctx::Background(), topic, "x"), std::invalid_argument);
  }
  // A subscription may end with "#"; a separator inside a segment is refused there too.
  EXPECT_THROW(client_->Consume(ctx::Background(), {"tabledata", "a" + sep + "b", "#"}, 3, [](auto&, auto&, auto&) {}),
               std::invalid_argument);
  EXPECT_THROW(client_->Consume(ctx::Background(), {}, 3, [](auto&, auto&, auto&) {}), std::invalid_argument);
}

TEST_P(BrokerTest, PublishingFromManyThreadsDeliversEveryMessage) {
  Inbox& inbox = NewInbox();
  client_->Consume(ctx::Background(), Subscription("many"), -1, inbox.handler());
  // Shows that the subscription is live before the numbered messages go out, since those are
  // published once and one sent too early could be missed.
  ASSERT_TRUE(PublishUntilReceived(*client_, {"many", project_, "ready"}, "ready", inbox));
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go out of
    // scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        try {
          // Each payload is unique, as i stays below 1000: thread 3 sends "3007" as its message 7.
          client_->Publish(ctx::Background(), {"many", project_, std::to_string(t)}, std::to_string(t * 1000 + i));
        } catch (...) {
          failures++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Late copies of "ready" may still come: wait for every payload, not for a count.
  auto missing = [&] {
    // A set, so a message delivered twice counts once; neither duplicates nor the order of arrival
    // fail this test.
    std::set<std::string> payloads;
    for (const auto& m : inbox.messages()) payloads.insert(m.payload);
    std::vector<std::string> out;
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kEach; ++i) {
        if (!payloads.count(std::to_string(t * 1000 + i))) out.push_back(std::to_string(t * 1000 + i));
      }
    }
    return out;
  };
  EXPECT_TRUE(testing::Eventually([&] { return missing().empty(); }));
  // Computed again so that a failure lists the payloads that did not arrive, where the line above
  // reports only false.
  EXPECT_EQ(missing(), std::vector<std::string>{});
}

// The types are spelled in different letter cases, which NewMQ must accept. The last argument
// names each run after its broker.
INSTANTIATE_TEST_SUITE_P(Brokers, BrokerTest,
                         ::testing::Values(Broker{"mqtt", "mqtt", '/'}, Broker{"kafka", "Kafka", '/'},
                                           Broker{"rabbit", "rabbit", '.'}),
                         [](const auto& info) { return info.param.name; });

TEST(NewMQTest, UnknownTypeFails) {
  // A name that is no supported type, an unset one, and one that merely begins like a supported
  // type: the whole name has to match.
  for (const char* type : {"AMQP", "", "mqtt3"}) {
    settings::MQ config;
    config.mq_type = type;
    try {
      NewMQ(config);
      ADD_FAILURE() << type << " was accepted";
    } catch (const std::exception& e) {
      // Comparing the text tells the refusal of the type from another exception, such as a failed
      // connection.
      EXPECT_STREQ(e.what(), "未知mq类型") << type;
    }
  }
}

}  // namespace
}  // namespace mq
