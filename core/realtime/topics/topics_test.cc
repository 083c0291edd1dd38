// The topic handlers: the parts each topic needs, the completed values the sessions get,
// and what "data" and "tabledata" queue for the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/realtime/flush/pending.h"
#include "core/realtime/hub/hub.h"
#include "core/realtime/logic.h"
#include "core/realtime/topics/points.h"
#include "core/realtime/topics/topics.h"
#include "lib/crypto/random_id.h"
#include "lib/mq/test_support.h"
#include "lib/testing/servers.h"
#include "lib/testing/server_turn.h"

namespace realtime::topics {
namespace {

// Stands in for a session and keeps the text of each event offered to it, in order of arrival. The
// mutex covers both methods, so a test may read while events are still coming in.
class Recorder : public hub::Subscriber {
 public:
  void Offer(const hub::EventPtr& e) override {
    std::lock_guard lock(mu_);
    frames_.push_back(*e->Frame());
  }
  std::vector<std::string> frames() {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, which later events cannot change.
    return frames_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> frames_;
};

// Point definitions by tag id, and the columns of model m1; another model is unknown.
class Definitions : public TagDefinitions, public RecordColumns {
 public:
  std::unordered_map<std::string, std::string> tags;
  // Serves both as the definition source and, through Of, as the column source. An unknown tag
  // throws instead of returning an empty document, which drives QueuePoints into its catch branch.
  cache::Document Find(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                       std::string_view tag) override {
    auto it = tags.find(std::string(tag));
    if (it == tags.end()) throw std::runtime_error("工作表:m1 记录:r1 中未找到tag:" + std::string(tag));
    return std::make_shared<const json::object>(json::Parse(it->second).as_object());
  }
  std::optional<std::unordered_set<std::string>> Of(const ctx::Context&, const std::string&,
                                                    const std::string& table) override {
    if (table != "m1") return std::nullopt;
    // "id" is listed on purpose: the tests can then show that it is left out of writes even though
    // the column exists.
    return std::unordered_set<std::string>{"id", "name", "online", "total"};
  }
};

// Runs the handlers against a real hub and a real pending store, with only definitions, columns
// and clock replaced. One Recorder per event kind listens in project P, so a topic for P must have
// "P" as its second part to be seen.
class TopicsTest : public ::testing::Test {
 protected:
  TopicsTest() {
    // Recorders are stored in the order of the enum, which lets Got use the kind as an index.
    for (size_t k = 0; k < static_cast<size_t>(hub::Kind::kCount); ++k) {
      recorders_.push_back(std::make_shared<Recorder>());
      hub_->registry(static_cast<hub::Kind>(k)).Store("P", "s", recorders_.back());
    }
    Deps d;
    d.hub = hub_;
    d.pending = pending_;
    d.tags = defs_;
    d.columns = defs_;
    // A fixed clock makes due times exact: the receipt second is 1700000000 in each test.
    d.now_ms = [] { return int64_t{1'700'000'000'000}; };
    topics_ = std::make_unique<Topics>(std::move(d));
  }
  // Drains the hub before reading, so that events already published are in the result. Frames pile
  // up over a test, so callers compare with an earlier count or take the last one.
  std::vector<std::string> Got(hub::Kind kind) {
    hub_->Drain();
    return recorders_[static_cast<size_t>(kind)]->frames();
  }

  std::shared_ptr<hub::Hub> hub_ = std::make_shared<hub::Hub>(1, 100);
  std::shared_ptr<flush::Pending> pending_ = std::make_shared<flush::Pending>();
  std::shared_ptr<Definitions> defs_ = std::make_shared<Definitions>();
  std::vector<std::shared_ptr<Recorder>> recorders_;
  std::unique_ptr<Topics> topics_;
};

// Checks frames as whole texts, which pins member order as well as content: sorted keys for
// warnings and system variables, insertion order for logs, messages and progress. The cases with
// an empty frame cover a wrong part count, a member of the wrong type and a body that is not JSON.
TEST_F(TopicsTest, EachTopicCompletesItsValueFromTheTopic) {
  using K = hub::Kind;
  struct Case {
    void (Topics::*handle)(const Parts&, const std::string&) const;
    Parts parts;
    std::string body;
    K kind;
    std::string frame;  // empty: nothing handed on
  };
  const std::vector<Case> cases = {
      {&Topics::Warning, {"warning", "P", "m1", "r1"}, R"({"uid":"other","level":"high"})", K::kWarning,
       R"({"code":200,"data":{"level":"high","tableDataId":"r1","tableId":"m1","uid":"r1"}})"},
      {&Topics::Warning, {"warning", "P", "m1"}, "{}", K::kWarning, ""},
      {&Topics::Logs, {"logs", "P", "error", "T", "R"}, R"({"message":"m","level":"info","id":"x","time":"t"})", K::kLogs,
       R"({"code":200,"data":{"message":"m","id":"R","tableId":"T","time":"t","level":"error"}})"},
      {&Topics::Logs, {"logs", "P", "error", "T", "R"}, R"({"level":5})", K::kLogs, ""},
      {&Topics::SystemVariable, {"systemvariable", "P", "x"}, R"({"b":1,"a":2})", K::kSystemVariable,
       R"({"code":200,"data":{"a":2,"b":1}})"},
      {&Topics::Message, {"message", "P", "x"}, R"({"id":"i","messageType":"t","user":[{"id":"u1","name":"n"}]})",
       K::kMessage,
       R"({"code":200,"data":{"createTime":"","id":"i","messageType":"t","optType":"","data":null,"user":[{"id":"u1","name":"n"}]}})"},
      {&Topics::HistoryComputed, {"historycomputed", "P", "req"}, R"({"progress":12.3456})", K::kHistoryComputed,
       R"({"code":200,"data":{"projectid":"P","requestid":"req","progress":12.35}})"},
      {&Topics::Report, {"report", "P", "x"}, R"({"id":"rep","other":1})", K::kReport, R"({"code":200,"data":{"id":"rep"}})"},
      {&Topics::Report, {"report", "P", "x"}, "not json", K::kReport, ""},
      {&Topics::Data, {"data", "P", "m1"}, R"({"fields":{}})", K::kData, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    // Several cases share a kind and its recorder, so each one is judged by what it adds.
    const size_t before = Got(k.kind).size();
    ((*topics_).*k.handle)(k.parts, k.body);
    const auto got = Got(k.kind);
    if (k.frame.empty()) {
      EXPECT_EQ(got.size(), before);
    } else {
      ASSERT_EQ(got.size(), before + 1);
      EXPECT_EQ(got.back(), k.frame);
    }
  }
}

// Sends six fields in one message to show that each point is decided by itself: three are queued,
// and three fall out for different reasons without stopping the others.
TEST_F(TopicsTest, DataHandsOnTheMessageAndQueuesShownPoints) {
  defs_->tags = {
      {"temp", R"({"fixed":2,"showInTableSetting":{"showInTable":true,"selectFieldKey":"temp","freshInterval":30}})"},
      {"plain", R"({"showInTableSetting":{"showInTable":true}})"},
      {"raw", R"({"showInTableSetting":{"showInTable":true,"selectFieldKey":"raw","freshInterval":0.5}})"},
      {"bad", R"({"showInTableSetting":{"showInTable":true,"selectFieldKey":"b"}})"},
      {"hidden", R"({"showInTableSetting":{"showInTable":false}})"},
  };
  // "bad" has a broken hex digit, "hidden" is switched off and "nodef" has no definition, so Find
  // throws for it.
  topics_->Data({"data", "P", "m1", "r1"},
                R"({"fields":{"temp":12.34567,"plain":12.34567,"raw":"hex__0aff","bad":"hex__0g","hidden":1,"nodef":2},"time":5})");
  const auto got = Got(hub::Kind::kData);
  ASSERT_EQ(got.size(), 1u);
  // The first 58 characters end inside the name "fields", which checks the ids and their order
  // without depending on how the values are written.
  EXPECT_EQ(got[0].substr(0, 58), R"({"code":200,"data":{"tableId":"m1","tableDataId":"r1","fie)");
  // The largest possible time makes every queued point due, whatever its interval.
  const auto due = pending_->Take(std::numeric_limits<int64_t>::max());
  std::map<std::string, flush::PendingPoint> by_tag;
  for (const auto& p : due.points) by_tag[p.tag] = p;
  ASSERT_EQ(by_tag.size(), 3u);  // "bad", "hidden" and "nodef" skipped, the others queued
  const int64_t receipt = 1'700'000'000;
  EXPECT_EQ(by_tag["temp"].column, "temp");
  // "fixed":2 rounds 12.34567 to 12.35, and the value stays a double because the point names its
  // own column.
  EXPECT_EQ(std::get<double>(by_tag["temp"].value.value), 12.35);
  EXPECT_EQ(by_tag["temp"].due, receipt + 30);
  EXPECT_EQ(by_tag["plain"].column, "tags_plain");
  // Without a selected column or a schema the point goes to "tags_plain" as text, here rounded to
  // three decimals.
  EXPECT_EQ(std::get<std::string>(by_tag["plain"].value.value), "12.346");
  EXPECT_EQ(by_tag["plain"].due, receipt + 1);
  // The length is given with the bytes, and the flag set to true marks them as bytes rather than
  // text.
  EXPECT_EQ(by_tag["raw"].value, (flush::PointValue{std::string("\x0a\xff", 2), true}));
  // The interval of 0.5 is raised to the minimum of one second.
  EXPECT_EQ(by_tag["raw"].due, receipt + 1);
}

// Calls PlanPoint directly, without a message around it, for values and settings that convert in a
// special way or not at all.
TEST_F(TopicsTest, PointConversionTable) {
  struct Case {
    std::string definition;
    json::value value;
    std::optional<flush::PointValue> queued;
  };
  // Only the member, without outer braces, so that a case can put "fixed" in front of it.
  const std::string shown = R"("showInTableSetting":{"showInTable":true,"selectFieldKey":"c"})";
  // With zero decimals 2.5 is expected as 2.0, not 3, and a "fixed" of 2.9 works like 2. A text or
  // negative "fixed" and an interval of "x" give no plan. The hex value without a column of its
  // own becomes an empty text with the byte flag off.
  const std::vector<Case> cases = {
      {"{\"fixed\":2," + shown + "}", 3.14159, flush::PointValue{3.14, false}},
      {"{" + shown + "}", 2.718281, flush::PointValue{2.718, false}},
      {"{\"fixed\":0," + shown + "}", 2.5, flush::PointValue{2.0, false}},
      {"{\"fixed\":2.9," + shown + "}", 1.23456, flush::PointValue{1.23, false}},
      {"{\"fixed\":\"2\"," + shown + "}", 1.5, std::nullopt},
      {"{\"fixed\":-1," + shown + "}", 1.5, std::nullopt},
      {"{" + shown + "}", true, flush::PointValue{true, false}},
      {"{" + shown + "}", "hex__", flush::PointValue{std::string(), true}},
      {R"({"showInTableSetting":{"showInTable":true}})", "hex__0aff", flush::PointValue{std::string(), false}},
      {R"({"showInTableSetting":{"showInTable":true,"freshInterval":"x"}})", 1.0, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.definition + " " + json::Marshal(k.value));
    const auto plan = PlanPoint(json::Parse(k.definition).as_object(), "r1", "t", k.value, 100);
    // Must be an ASSERT: the comparison below dereferences k.queued, which is empty in the failing
    // cases.
    ASSERT_EQ(plan.has_value(), k.queued.has_value());
    if (plan) {
      EXPECT_EQ(plan->value, *k.queued);
    }
  }
}

// Five messages go in, one per record. Two leave a write behind, r1 a contact time and r2 a
// computed record, while the others show that a refused write does not keep the message from the
// sessions.
TEST_F(TopicsTest, TableDataQueuesContactTimesAndComputedRecords) {
  topics_->TableData({"tabledata", "P", "m1", "r1"},
                     R"({"tableId":"m1","id":"r1","connectTime":86400000,"timeoutTime":5})");
  // The marker is null and still counts. Of the other members "extra" is no column and "id" is
  // barred, which leaves "total".
  topics_->TableData({"tabledata", "P", "m1", "r2"}, R"({"_computeRecord":null,"total":3,"extra":1,"id":"x"})");
  topics_->TableData({"tabledata", "P", "m9", "r3"}, R"({"_computeRecord":1,"total":3})");  // no such model
  topics_->TableData({"tabledata", "P", "m1", "r4"},
                     R"({"tableId":"m1","id":"r4","connectTime":"soon","timeoutTime":5})");  // no number
  // Both times are present, but with five members this is no contact message, so nothing is
  // queued.
  topics_->TableData({"tabledata", "P", "m1", "r5"}, R"({"a":1,"b":2,"connectTime":1,"timeoutTime":5,"e":5})");
  const auto got = Got(hub::Kind::kTableData);
  ASSERT_EQ(got.size(), 5u);  // every message still reaches the sessions
  // timeoutTime and the body's id are gone, and the ids shown come from the topic.
  EXPECT_EQ(got[0], R"({"code":200,"data":{"connectTime":86400000,"tableDataId":"r1","tableId":"m1","uid":"r1"}})");
  EXPECT_EQ(got[1], R"({"code":200,"data":{"extra":1,"id":"x","tableDataId":"r2","tableId":"m1","total":3,"uid":"r2"}})");
  const auto due = pending_->Take(std::numeric_limits<int64_t>::max());
  ASSERT_EQ(due.records.size(), 2u);
  std::map<std::string, flush::PendingRecord> by_record;
  for (const auto& r : due.records) by_record[r.record] = r;
  const auto& contact = by_record.at("r1");
  // One second after the fixed receipt time of 1700000000.
  EXPECT_EQ(contact.due, 1'700'000'001);
  EXPECT_EQ(std::get<entity::Time>(contact.members.at("connectTime")).UnixMilli(), 86'400'000);
  // Only existing columns, never "id".
  EXPECT_EQ(by_record.at("r2").members.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(by_record.at("r2").members.at("total")), 3);
}

// A new connection after the broker's restart subscribes the topics again, replacing the
// old subscriptions: a value published afterwards reaches the sessions once.
TEST_F(TopicsTest, AfterABrokerRestartEachValueArrivesOnce) {
  std::string ctl, address;
  REQUIRE_SERVER(ctl, "CORE_TEST_MQTT_CTL");
  REQUIRE_SERVER(address, "CORE_TEST_MQTT_RESTART");
  const testing_support::ServerTurn turn(ctl);  // no other test restarts it meanwhile
  ::settings::MQTT config;
  std::tie(config.host, config.port) = mq::testing::HostPort(address);
  config.client_id_prefix = "rt-restart";
  config.connect_timeout = 5;
  // The two delays are passed in short, so the test does not wait long for the client to come
  // back.
  auto client = mq::NewMQTTClient(config, {std::chrono::milliseconds(100), std::chrono::milliseconds(500)});
  // A fresh project id keeps reports of other runs on the same broker out of the count.
  const std::string project = "p" + crypto::NewObjectID();
  auto seen = std::make_shared<Recorder>();
  hub_->registry(hub::Kind::kReport).Store(project, "s", seen);
  Deps d;
  d.hub = hub_;
  d.pending = pending_;
  d.tags = defs_;
  d.columns = defs_;
  d.now_ms = [] { return int64_t{1'700'000'000'000}; };
  // This local variable is what keeps the handlers alive: Subscriptions holds them weakly, so
  // releasing it early would silently drop each delivery and the test would time out.
  auto topics = std::make_shared<const Topics>(std::move(d));
  auto subscriptions = std::make_shared<Subscriptions>(client, topics, crypto::NewObjectID());
  // The first subscription is made by hand; the callback is registered afterwards and covers the
  // connections that follow.
  subscriptions->Subscribe();
  client->Callback(subscriptions);

  // Counts whole frames that match exactly, so reports with another id do not disturb the result.
  const auto count = [&](const std::string& id) {
    hub_->Drain();
    const auto frames = seen->frames();
    return std::count(frames.begin(), frames.end(), R"({"code":200,"data":{"id":")" + id + R"("}})");
  };
  // Publishes until the value arrives, for the connection may still be coming back.
  const auto publish_until_seen = [&](const std::string& id) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // May publish the same id several times before it is seen, so this helper proves arrival only
    // and says nothing about duplicates.
    while (count(id) == 0 && std::chrono::steady_clock::now() < end) {
      try {
        client->Publish(ctx::Background(), {"report", project, "r"}, R"({"id":")" + id + R"("})");
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return count(id) > 0;
  };
  ASSERT_TRUE(publish_until_seen("before"));
  ASSERT_EQ(std::system((ctl + " stop").c_str()), 0);
  ASSERT_EQ(std::system((ctl + " start").c_str()), 0);
  // Seeing "after" proves that the topics are subscribed again, which has to be settled before the
  // single publish below.
  ASSERT_TRUE(publish_until_seen("after"));
  // Published one time only, outside the retry loop, so a count above 1 can only come from a
  // doubled delivery.
  client->Publish(ctx::Background(), {"report", project, "r"}, R"({"id":"once"})");
  ASSERT_TRUE(mq::testing::Eventually([&] { return count("once") > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second copy would be here by now
  EXPECT_EQ(count("once"), 1);
  client->Close();
}

}  // namespace
}  // namespace realtime::topics
