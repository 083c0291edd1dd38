// The frames byte for byte, and the registries under a running fan-out.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/realtime/hub/frames.h"
#include "core/realtime/hub/hub.h"

namespace realtime::hub {
namespace {

TEST(Frames, ByteForByte) {
  EXPECT_EQ(DataFrame(nullptr), R"({"code":200,"data":null})");
  EXPECT_EQ(DataFrame(json::Parse(R"({"b":1,"a":[1,2]})")), R"({"code":200,"data":{"a":[1,2],"b":1}})");
  EXPECT_EQ(ErrorFrame("token", "websocket请求未包含token"),
            R"({"code":400,"error":"token","message":"websocket请求未包含token"})");
  EXPECT_EQ(ErrorFrame("query", "a\"b<"), R"({"code":400,"error":"query","message":"a\"b\u003c"})");
  json::object nan{{"v", std::numeric_limits<double>::quiet_NaN()}};
  try {
    DataFrame(nan);
    ADD_FAILURE() << "written";
  } catch (const FrameError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("序列化要发送的数据失败:", 0), 0u) << e.what();
  }
  Event event(nan, false);
  EXPECT_EQ(event.Frame(), nullptr);  // nothing is sent
}

class Counter : public Subscriber {
 public:
  void Offer(const EventPtr&) override { ++n; }
  std::atomic<int> n{0};
};

TEST(Registry, StoreReplacesDeleteForgets) {
  Registry r;
  auto a = std::make_shared<Counter>(), b = std::make_shared<Counter>();
  EXPECT_EQ(r.Of("P"), nullptr);
  r.Delete("P", "never");  // no effect
  r.Store("P", "k", a);
  r.Store("P", "k", b);  // replaces a
  r.Store("Q", "k", a);
  ASSERT_EQ(r.Count("P"), 1u);
  EXPECT_EQ(r.Of("P")->front().subscriber, b);
  r.Delete("P", "k");
  EXPECT_EQ(r.Of("P"), nullptr);
  EXPECT_EQ(r.Count("Q"), 1u);
}

// Store and Delete beside a fan-out that runs all the time (the concurrency suite runs it
// under ThreadSanitizer): every value reaches the subscriber that stays.
TEST(Registry, StoreAndDeleteBesideARunningFanOut) {
  Hub hub(2, 100000);
  auto stays = std::make_shared<Counter>();
  hub.registry(Kind::kData).Store("P", "stays", stays);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int i = 0; !done; ++i) {
      const std::string key = "k" + std::to_string(i % 50);
      hub.registry(Kind::kData).Store("P", key, std::make_shared<Counter>());
      hub.registry(Kind::kData).Delete("P", key);
    }
  });
  const auto event = std::make_shared<const Event>(json::object{{"a", 1}}, false);
  for (int i = 0; i < 5000; ++i) hub.Publish(Kind::kData, "P", event);
  hub.Drain();
  done = true;
  churn.join();
  EXPECT_EQ(stays->n.load(), 5000);
  EXPECT_EQ(hub.dropped(), 0u);
}

class Blocker : public Subscriber {
 public:
  void Offer(const EventPtr&) override {
    ++n;
    while (!release) std::this_thread::yield();
  }
  std::atomic<int> n{0};
  std::atomic<bool> release{false};
};

// Each session gets every value in the order published, whichever lane offers to it; a
// lane that is full (one session's offer is slow here) holds the publisher back, and
// nothing is dropped for anyone.
class Recorder : public Subscriber {
 public:
  void Offer(const EventPtr& event) override {
    std::lock_guard lock(mu);
    seen.push_back(event->doc().at("seq").as_int64());
  }
  std::vector<int64_t> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
  std::mutex mu;
  std::vector<int64_t> seen;
};

TEST(Hub, AFullFanOutHoldsThePublisherAndDropsNothing) {
  constexpr int kValues = 200;
  Hub hub(4, 2);
  auto blocker = std::make_shared<Blocker>();
  hub.registry(Kind::kReport).Store("P", "slow", blocker);
  std::vector<std::shared_ptr<Recorder>> recorders;
  for (int i = 0; i < 16; ++i) {
    recorders.push_back(std::make_shared<Recorder>());
    hub.registry(Kind::kReport).Store("P", "r" + std::to_string(i), recorders.back());
  }
  std::atomic<int> published{0};
  std::thread publisher([&] {
    for (int i = 1; i <= kValues; ++i) {
      hub.Publish(Kind::kReport, "P", std::make_shared<const Event>(json::object{{"seq", i}}, false));
      ++published;
    }
  });
  while (blocker->n == 0) std::this_thread::yield();
  // The slow session's lane holds its first value and two more: the rest wait.
  EXPECT_LT(published.load(), kValues);
  blocker->release = true;
  publisher.join();
  hub.Drain();
  EXPECT_EQ(hub.dropped(), 0u);
  EXPECT_EQ(blocker->n.load(), kValues);
  std::vector<int64_t> all(kValues);
  for (int i = 0; i < kValues; ++i) all[i] = i + 1;
  for (size_t i = 0; i < recorders.size(); ++i) EXPECT_EQ(recorders[i]->Seen(), all) << "r" << i;
}

}  // namespace
}  // namespace realtime::hub
