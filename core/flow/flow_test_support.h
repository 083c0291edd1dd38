// The flow triggers for the tests: the flow service and the flow engine as the loopback
// fake gRPC server (flows answered by type, the invalid mark and every Run recorded), the
// record caches over the Redis test server, users and roles as documents the test puts
// in, a pinned zone and a clock the test sets.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/flow/data/flow_data_test_support.h"
#include "core/flow/triggers/triggers.h"
#include "engine/engine.pb.h"
#include "lib/cache/caches.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/servers.h"
#include "lib/util/scoped_local_zone.h"
#include "lib/util/time_layout.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"
#include "lib/testing/refusals.h"

namespace flow::testing {

using ::testing_support::Doc;

inline constexpr const char* kRunMethod = "/engine.EngineService/Run";
inline constexpr const char* kQueryFlows = "/flow.FlowService/Query";
inline constexpr const char* kUpdateFlow = "/flow.FlowService/Update";

// One start as the engine received it.
struct Start {
  std::string project;
  json::value config;
  json::object element;
  json::object variables;
  // The trigger data under the flow id.
  const json::object& Data() const { return variables.at(element.at("id").as_string()).as_object(); }
};

// Wires real FlowTriggers to fakes: a test puts flows in with Flows(), moves time through offset_,
// runs a trigger and reads what reached the engine with Starts(). Each test works under its own
// project name, so the Redis keys of different tests don't mix.
class FlowTest : public ::testing::Test {
 protected:
  // 2024-03-05 14:07:09.250 in Shanghai.
  static constexpr int64_t kT0 = 1709618829;

  void SetUp() override {
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    static std::atomic<int> serial{0};
    // The process id separates test processes that share one Redis, the serial the tests within
    // one process: process 41 names its first two projects flowtest41x0 and flowtest41x1.
    project_ = "flowtest" + std::to_string(getpid()) + "x" + std::to_string(serial++);
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    data_ = std::make_shared<FlowData>(platform::ops::Operations(loopback_.services()));
    grpc_.Script(kRunMethod, platform::fakes::Reply::Of(platform::fakes::RunResponse{"job-1"}));
    grpc_.Script(kUpdateFlow, platform::fakes::Reply::Of(platform::fakes::Response::Ok("{}")));
    grpc_.Script(kQueryFlows, [this](const platform::fakes::ReceivedCall& call) {
      std::lock_guard lock(mu_);
      json::array list;
      for (const auto& [type, flows] : flows_) {
        // The request is searched for the type as plain text. When several registered types occur
        // in it, the last one in map order wins; when none does, the answer is an empty list with
        // count 0.
        if (call.Request().find(type) != std::string::npos) list = flows;
      }
      return platform::fakes::Reply::Of(platform::fakes::Response::Ok(json::Marshal(list), int64_t(list.size())));
    });
    logic::Deps d;
    d.caches = std::make_shared<cache::Caches>(cache::Sources{redis_, data_, [this] { return Now(); }});
    d.data = data_;
    d.engine = std::make_shared<platform::ops::Operations>(loopback_.services());
    d.records = std::make_shared<cache::ExprRecords>(d.caches);
    // Tag 7 and counter 0 make the stamps predictable: the first start of a test has 070001 below
    // its millisecond.
    d.times = std::make_shared<logic::StartTimes>(7, 0, [this] { return Now(); });
    d.clock = [this] { return Now(); };
    triggers_ = std::make_shared<logic::FlowTriggers>(std::move(d));
  }

  void TearDown() override {
    // redis_ stays null when SetUp() ends before creating the client, and then there are no keys
    // to delete.
    if (!redis_) return;
    redisdb::testing::DeleteKeys(*redis_, project_ + ":*");
  }

  util::timex::Instant Now() const {
    // The fixed 250 ms keep the clock off a whole second, so the tests also cover the cut to
    // seconds in the window checks. An offset_ of 1 gives 14:07:10.250.
    return util::timex::Instant(std::chrono::seconds(kT0 + offset_.load())) + std::chrono::milliseconds(250);
  }

  // The flow service answers these flows of the type.
  void Flows(const std::string& type, json::array flows) {
    std::lock_guard lock(mu_);
    flows_[type] = std::move(flows);
  }

  // Decodes the recorded Run calls anew each time, so the result covers the starts made so far.
  std::vector<Start> Starts() const {
    std::vector<Start> out;
    for (const auto& call : grpc_.Calls(kRunMethod)) {
      engine::RunRequest r;
      EXPECT_TRUE(r.ParseFromString(call.Request()));
      out.push_back({r.projectid(), json::Parse(r.config()), json::Parse(r.element()).as_object(),
                     json::Parse(r.variables()).as_object()});
    }
    return out;
  }

  // A published flow with the settings.
  static json::object Published(const std::string& id, json::object settings) {
    return json::object{{"id", id},
                        {"name", "名称" + id},
                        {"status", "published"},
                        {"settings", std::move(settings)},
                        {"publishFlow", json::array{json::object{{"id", "node-" + id}}}}};
  }

  ctx::Context c_ = ctx::Background();
  // Window texts without a zone and the formatted start stamp both use the local zone, so the
  // expected +08:00 texts depend on this.
  util::timex::ScopedLocalZone zone_{"Asia/Shanghai"};
  std::atomic<int64_t> offset_{0};
  platform::fakes::FakeGrpcServer grpc_;
  platform::fakes::FakeHttpServer http_;
  // Takes the addresses of both servers at construction, so grpc_ and http_ must stay declared
  // above it.
  platform::fakes::LoopbackServices loopback_{grpc_.address(), http_.address()};
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<FlowData> data_;
  std::shared_ptr<logic::FlowTriggers> triggers_;
  std::string project_;
  // Guards flows_, which Flows() writes and the scripted query handler reads.
  std::mutex mu_;
  std::map<std::string, json::array> flows_;
};

}  // namespace flow::testing
