// The per-second flush on every engine: one update per record, the unchanged-value rule,
// a refused record left out while the others commit, entries kept pending while the
// store is away (also a real server stopped and started again), and only committed values
// told to the "tabledata" sessions; across instances one writes each project's values, and
// a flushed record's cached copy is dropped, on every instance where the flush and the
// online states go through the record writes' point port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/realtime/flush/flush.h"
#include "core/realtime/flush/leases.h"
#include "core/realtime/hub/hub.h"
#include "core/realtime/logic.h"
#include "core/realtime/topics/topics.h"
#include "core/record/face/point_writes.h"
#include "lib/cache/caches.h"
#include "lib/cache/change_notices.h"
#include "lib/cache/counting_data.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/db/factory.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/settings.h"
#include "lib/redis/address.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/redis/subscriber.h"
#include "lib/testing/servers.h"

namespace realtime::flush {
namespace {

// What the "tabledata" sessions of the project are told.
class Recorder : public hub::Subscriber {
 public:
  void Offer(const hub::EventPtr& e) override {
    std::lock_guard lock(mu_);
    docs_.push_back(e->doc());
  }
  std::vector<json::object> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(docs_, {});
  }

 private:
  std::mutex mu_;
  std::vector<json::object> docs_;
};

class FlushTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    client_->CreateDB(project_);
    entity::TableDesc t{"m1", {}, {}};
    t.columns.push_back({.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true});
    t.columns.push_back({.name = "tags_t1", .type = entity::ColumnType::kText});
    t.columns.push_back({.name = "temp", .type = entity::ColumnType::kDouble});
    t.columns.push_back({.name = "connectTime", .type = entity::ColumnType::kTime});
    client_->UpdateTable(c_, project_, "m1", t);
    for (const char* id : {"r1", "r2"}) {
      entity::Row row;
      row.Set("id", std::string(id));
      std::vector<db::Record> rows{{row}};
      client_->Create(c_, project_, "m1", &rows);
    }
    hub_ = std::make_shared<hub::Hub>(1, 100);
    told_ = std::make_shared<Recorder>();
    hub_->registry(hub::Kind::kTableData).Store(project_, "s", told_);
    flusher_ = std::make_unique<Flusher>(client_, pending_, hub_, 2);
  }
  void TearDown() override {
    if (hub_) hub_->Stop();
    EngineTest::TearDown();
  }

  void Point(const std::string& record, const std::string& tag, const std::string& column, entity::Value v,
             int64_t due = 100) {
    pending_->AddPoint({project_, "m1", record, tag, column, {std::move(v), false}, due});
  }
  entity::Row Stored(const std::string& id) {
    entity::Row row;
    client_->Find(c_, project_, "m1", id, &row);
    return row;
  }
  std::vector<json::object> Told() {
    hub_->Drain();
    return told_->Take();
  }

  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  std::shared_ptr<hub::Hub> hub_;
  std::shared_ptr<Recorder> told_;
  std::unique_ptr<Flusher> flusher_;
};

double Number(const entity::Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return -1;
}

TEST_P(FlushTest, TwoPointsOfARecordAreOneUpdateAndOneNotice) {
  Point("r1", "t1", "tags_t1", std::string("12.346"));
  Point("r1", "temp", "temp", 21.5);
  Point("r2", "temp", "temp", 3.0, 200);  // not due yet
  flusher_->Run(100);
  EXPECT_EQ(Stored("r1").Text("tags_t1"), "12.346");
  EXPECT_EQ(Number(Stored("r1").Get("temp")), 21.5);
  EXPECT_TRUE(Stored("r2").IsNull("temp"));
  const auto told = Told();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(json::Marshal(told[0]),
            R"({"tableDataId":"r1","tableId":"m1","tags_t1":"12.346","temp":21.5,"uid":"r1"})");
  EXPECT_EQ(pending_->size(), 1u);
  flusher_->Run(200);
  EXPECT_EQ(Number(Stored("r2").Get("temp")), 3.0);
}

TEST_P(FlushTest, AnUnchangedValueIsNeitherWrittenNorTold) {
  // 5, 5, 6, 5: the repeat is dropped, the rest written (a row changed behind the flush
  // shows which runs wrote).
  const std::vector<std::pair<double, bool>> runs = {{5, true}, {5, false}, {6, true}, {5, true}};
  int64_t now = 100;
  for (const auto& [value, written] : runs) {
    SCOPED_TRACE(value);
    entity::Row marker;
    marker.Set("temp", -1.0);
    client_->Update(c_, project_, "m1", std::string("r1"), db::Record{marker});
    Point("r1", "temp", "temp", value, now);
    flusher_->Run(now++);
    EXPECT_EQ(Number(Stored("r1").Get("temp")), written ? value : -1.0);
    EXPECT_EQ(Told().size(), written ? 1u : 0u);
  }
  // Bytes compare as bytes: the same sequence twice is unchanged, a text of it is not.
  pending_->AddPoint({project_, "m1", "r2", "b", "tags_t1", {std::string("\x0a\x7f", 2), true}, now});
  flusher_->Run(now++);
  EXPECT_EQ(Told().size(), 1u);
  pending_->AddPoint({project_, "m1", "r2", "b", "tags_t1", {std::string("\x0a\x7f", 2), true}, now});
  flusher_->Run(now++);
  EXPECT_EQ(Told().size(), 0u);
  pending_->AddPoint({project_, "m1", "r2", "b", "tags_t1", {std::string("\x0a\x7f", 2), false}, now});
  flusher_->Run(now++);
  EXPECT_EQ(Told().size(), 1u);
}

TEST_P(FlushTest, ARefusedRecordIsLeftOutAndTheOthersCommit) {
  Point("r1", "x", "no_such_column", 1.0);
  Point("r2", "temp", "temp", 7.0);
  Point("r9", "temp", "temp", 8.0);  // no row: no change, no error
  pending_->AddRecord({project_, "m1", "r1", {{"connectTime", entity::Time()}}, 100});
  pending_->AddRecord({project_, "gone", "r1", {{"connectTime", entity::Time()}}, 100});
  flusher_->Run(100);
  EXPECT_EQ(Number(Stored("r2").Get("temp")), 7.0);
  EXPECT_FALSE(Stored("r1").IsNull("connectTime"));
  const auto told = Told();
  ASSERT_EQ(told.size(), 2u);  // r2 and the row-less r9; never the refused r1
  for (const auto& doc : told) EXPECT_NE(doc.at("uid"), "r1");
  EXPECT_EQ(pending_->size(), 0u);  // refused entries are dropped, not retried
  // The refused value was not remembered: it counts as new next time.
  Point("r1", "x", "no_such_column", 1.0, 101);
  flusher_->Run(101);
  EXPECT_EQ(Told().size(), 0u);
}

TEST_P(FlushTest, EntriesStayPendingWhileTheStoreIsAway) {
  Point("r1", "temp", "temp", 9.0);
  auto closed = db::NewClient(settings_);
  closed->Close();
  Flusher away(closed, pending_, hub_, 10);
  away.Run(100);
  EXPECT_EQ(pending_->size(), 1u);
  EXPECT_EQ(Told().size(), 0u);
  flusher_->Run(100);
  EXPECT_EQ(Number(Stored("r1").Get("temp")), 9.0);
  EXPECT_EQ(Told().size(), 1u);
}

TEST_P(FlushTest, RunAllWritesWhatIsNotDueYet) {
  Point("r1", "temp", "temp", 4.0, 1'000'000);
  flusher_->RunAll();
  EXPECT_EQ(Number(Stored("r1").Get("temp")), 4.0);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(FlushTest);

// A PostgreSQL server of the test's own (the shared one serves other tests), stopped with
// a value pending and started again: the value stays pending while the server is away and
// lands once it is back, told to the sessions then.
class FlushOutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string shared;
    REQUIRE_SERVER(shared, "CORE_TEST_POSTGRES");  // PostgreSQL is installed here
    const char* source = std::getenv("CORE_SOURCE_DIR");
    if (source == nullptr) SKIP_OUTSIDE_CI("CORE_SOURCE_DIR is not set: scripts/services.sh not found");
    dir_ = testing_support::MakeTempDir("realtime-flush-outage-");
    services_ = std::string(source) + "/scripts/services.sh";
    ASSERT_TRUE(Run(services_ + " start " + dir_ + " postgres > " + dir_ + "/start.log"))
        << "the server did not start, see " << dir_;
    std::ifstream env(dir_ + "/env");
    std::string conninfo;
    for (std::string line; std::getline(env, line);) {
      const std::string head = "export CORE_TEST_POSTGRES=\"";
      if (line.rfind(head, 0) == 0) conninfo = line.substr(head.size(), line.size() - head.size() - 1);
    }
    ASSERT_FALSE(conninfo.empty());
    settings::Gorm s;
    s.db_type = "postgres";
    s.postgres = db::testing::PostgresSettings(conninfo);
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    client_ = db::NewClient(s);
    client_->CreateDB("outage");
    entity::TableDesc t{"m1", {}, {}};
    t.columns.push_back({.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true});
    t.columns.push_back({.name = "temp", .type = entity::ColumnType::kDouble});
    client_->UpdateTable(c_, "outage", "m1", t);
    entity::Row row;
    row.Set("id", std::string("r1"));
    std::vector<db::Record> rows{{row}};
    client_->Create(c_, "outage", "m1", &rows);
  }
  void TearDown() override {
    if (client_) client_->Close();
    if (!dir_.empty()) {
      Run(services_ + " stop " + dir_);
      std::filesystem::remove_all(dir_);
    }
  }
  static bool Run(const std::string& command) { return std::system((command + " 2>&1").c_str()) == 0; }
  bool Ctl(const std::string& action) { return Run(dir_ + "/postgres/ctl.sh " + action); }

  const ctx::Context c_;
  std::string dir_, services_;
  std::shared_ptr<db::Client> client_;
};

TEST_F(FlushOutageTest, PendingValuesLandOnceTheServerIsBack) {
  auto pending = std::make_shared<Pending>();
  auto hub = std::make_shared<hub::Hub>(1, 100);
  auto told = std::make_shared<Recorder>();
  hub->registry(hub::Kind::kTableData).Store("outage", "s", told);
  Flusher flusher(client_, pending, hub, 10);

  ASSERT_TRUE(Ctl("stop"));
  pending->AddPoint({"outage", "m1", "r1", "temp", "temp", {9.5, false}, 100});
  flusher.Run(100);
  flusher.Run(101);
  EXPECT_EQ(pending->size(), 1u);  // kept, not dropped as refused
  hub->Drain();
  EXPECT_TRUE(told->Take().empty());

  ASSERT_TRUE(Ctl("start"));
  // The client's connections were cut: a run may still meet one of them before the pool
  // opens a new one. Each such run keeps the value pending.
  for (int run = 0; run < 120 && pending->size() != 0; ++run) {
    flusher.Run(102 + run);
    if (pending->size() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(pending->size(), 0u);
  entity::Row row;
  ASSERT_TRUE(client_->Find(c_, "outage", "m1", std::string("r1"), &row));
  EXPECT_EQ(Number(row.Get("temp")), 9.5);
  hub->Drain();
  const auto docs = told->Take();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(json::Marshal(docs[0]), R"({"tableDataId":"r1","tableId":"m1","temp":9.5,"uid":"r1"})");
  hub->Stop();
}

}  // namespace
}  // namespace realtime::flush

namespace realtime::flush {
namespace {

using namespace std::chrono_literals;

// Two instances that hear the same values, on one database and one Redis: one writes each
// project's values and tells its sessions, the other's are told over the channel; the
// other keeps its entries, and takes the flush over once the holder stops renewing.
TEST_P(FlushTest, OneInstanceWritesEachValueAndAnotherTakesOverWhenItsHolderDies) {
  std::string address;
  REQUIRE_SERVER(address, "CORE_TEST_REDIS");
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(address));
  const std::string a_id = "A" + project_, b_id = "B" + project_;
  auto turns_a = std::make_shared<LeasedTurns>(redis, a_id, 1500ms);
  auto turns_b = std::make_shared<LeasedTurns>(redis, b_id, 1500ms);
  auto pending_b = std::make_shared<Pending>();
  auto hub_b = std::make_shared<hub::Hub>(1, 100);
  auto told_b = std::make_shared<Recorder>();
  hub_b->registry(hub::Kind::kTableData).Store(project_, "s", told_b);
  Flusher a(client_, pending_, hub_, 2, turns_a), b(client_, pending_b, hub_b, 2, turns_b);

  // What B hears of A's writes, as its module hands them to its sessions.
  std::mutex heard_mu;
  std::vector<json::object> heard_by_b;
  std::promise<void> subscribed;
  redisdb::Subscriber feed(redisdb::ParseAddress(address), {}, {std::string(kFlushedChannel)},
                           {.subscribed = [&] { subscribed.set_value(); },
                            .message =
                                [&](std::string_view, std::string_view payload) {
                                  if (auto told = LeasedTurns::Heard(payload, b_id); told && told->first == project_) {
                                    std::lock_guard lock(heard_mu);
                                    heard_by_b.push_back(told->second);
                                  }
                                },
                            .lost = nullptr});
  ASSERT_EQ(subscribed.get_future().wait_for(30s), std::future_status::ready);

  const auto both_hear = [&](double v, int64_t due) {
    for (auto* p : {pending_.get(), pending_b.get()}) p->AddPoint({project_, "m1", "r1", "temp", "temp", {v, false}, due});
  };
  both_hear(1, 100);
  a.Run(100);
  b.Run(100);
  EXPECT_EQ(Number(Stored("r1").Get("temp")), 1.0);
  EXPECT_EQ(Told().size(), 1u);
  hub_b->Drain();
  EXPECT_TRUE(told_b->Take().empty());
  EXPECT_EQ(pending_b->size(), 1u);  // kept for a takeover
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lock(heard_mu);
      if (!heard_by_b.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(heard_mu);
    ASSERT_EQ(heard_by_b.size(), 1u);
    EXPECT_EQ(json::Marshal(heard_by_b[0]), R"({"tableDataId":"r1","tableId":"m1","temp":1,"uid":"r1"})");
  }

  // A dies without releasing its lease: B writes the next value once the lease lapsed.
  both_hear(2, 101);
  for (int i = 0; i < 100 && pending_b->size() > 0; ++i) {
    b.Run(101);
    if (pending_b->size() > 0) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(pending_b->size(), 0u);
  EXPECT_EQ(Number(Stored("r1").Get("temp")), 2.0);
  hub_b->Drain();
  EXPECT_EQ(told_b->Take().size(), 1u);

  // B holds the project now: A's entries stay until B lets it go.
  pending_->AddPoint({project_, "m1", "r1", "temp", "temp", {3.0, false}, 102});
  a.Run(102);
  EXPECT_EQ(Number(Stored("r1").Get("temp")), 2.0);
  turns_b->ReleaseAll();
  a.Run(102);
  EXPECT_EQ(Number(Stored("r1").Get("temp")), 3.0);
  turns_a->ReleaseAll();
  feed.Stop();
  hub_b->Stop();
}

}  // namespace
}  // namespace realtime::flush

namespace realtime::flush {
namespace {

// The flush's view of the record cache, as the module binds it.
class ForgetInCache final : public CachedRecords {
 public:
  explicit ForgetInCache(std::shared_ptr<cache::RecordCache> records) : records_(std::move(records)) {}
  void Forget(const std::string& project, const std::string& table, const std::vector<std::string>& ids) override {
    records_->TriggerDeleteMany(ctx::Context(), project, table, ids);
  }

 private:
  std::shared_ptr<cache::RecordCache> records_;
};

// A record read through the record cache, then a point flushed into it: the next read
// answers the new values, not the cached copy (here or in Redis). A record the flush did
// not write keeps its copy.
TEST_P(FlushTest, ARecordReadAfterAFlushAnswersTheNewValues) {
  std::string address;
  REQUIRE_SERVER(address, "CORE_TEST_REDIS");
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(address));
  auto data = std::make_shared<cache::testing::CountingData>();
  auto caches = std::make_shared<cache::Caches>(cache::Sources{redis, data});
  const auto read = [&](const std::string& id) {
    json::value target;
    caches->records->Get(ctx::Context(), project_, "m1", json::value(id), target);
    return json::Marshal(target.at("temp"));
  };
  data->Put("data/m1/r1", json::object{{"id", "r1"}, {"temp", 1}});
  data->Put("data/m1/r2", json::object{{"id", "r2"}, {"temp", 1}});
  EXPECT_EQ(read("r1"), "1");
  EXPECT_EQ(read("r2"), "1");
  // What the record's reads answer once the store holds the flushed value.
  data->Put("data/m1/r1", json::object{{"id", "r1"}, {"temp", 2}});
  data->Put("data/m1/r2", json::object{{"id", "r2"}, {"temp", 2}});
  Flusher flusher(client_, pending_, hub_, 2, nullptr, std::make_shared<ForgetInCache>(caches->records));
  Point("r1", "temp", "temp", 2.0);
  flusher.Run(100);
  EXPECT_EQ(Number(Stored("r1").Get("temp")), 2.0);
  EXPECT_EQ(read("r1"), "2");
  EXPECT_EQ(read("r2"), "1");
  EXPECT_EQ(redis->HGet(project_ + ":m1", "r2").has_value(), true);
  redis->Del({project_ + ":m1"});
}

}  // namespace
}  // namespace realtime::flush

namespace realtime::flush {
namespace {

// One instance's record cache as the service keeps it: over the shared Redis, following
// the change notices its own subscription hands over, its data acquisition answering what
// the store holds.
struct Instance {
  explicit Instance(const std::string& address) {
    notices = std::make_shared<cache::ChangeNotices>([this] { return current.load(); });
    caches = std::make_shared<cache::Caches>(cache::Sources{redisdb::NewClient(redisdb::testing::SingleNode(address)), data});
    caches->records->FollowNotices(notices);
    std::promise<void> subscribed;
    feed = std::make_unique<redisdb::Subscriber>(
        redisdb::ParseAddress(address), redisdb::NodeOptions{}, std::vector<std::string>{std::string(cache::kChangeNoticesChannel)},
        redisdb::Subscriber::Callbacks{.subscribed =
                                           [this, &subscribed] {
                                             notices->ForgetAll();
                                             if (!current.exchange(true)) subscribed.set_value();
                                           },
                                       .message = [this](std::string_view, std::string_view p) { notices->Heard(p); },
                                       .lost = nullptr});
    ok = subscribed.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  ~Instance() { feed->Stop(); }
  // The record's member as this instance's record reads answer it.
  std::string Read(const std::string& project, const std::string& id, const char* member) {
    json::value target;
    caches->records->Get(ctx::Context(), project, "m1", json::value(id), target);
    const json::value* v = target.is_object() ? target.as_object().if_contains(member) : nullptr;
    return v ? json::Marshal(*v) : "none";
  }
  // Waits until `n` more notices were heard than `since`.
  bool Heard(uint64_t since, uint64_t n = 1) {
    for (int i = 0; i < 3000 && notices->heard() < since + n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return notices->heard() >= since + n;
  }

  std::atomic<bool> current{false};
  std::shared_ptr<cache::testing::CountingData> data = std::make_shared<cache::testing::CountingData>();
  std::shared_ptr<cache::ChangeNotices> notices;
  std::shared_ptr<cache::Caches> caches;
  std::unique_ptr<redisdb::Subscriber> feed;
  bool ok = false;
};

class OnlineColumns final : public TagDefinitions, public RecordColumns {
 public:
  cache::Document Find(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                       std::string_view) override {
    return nullptr;
  }
  std::optional<std::unordered_set<std::string>> Of(const ctx::Context&, const std::string&,
                                                    const std::string& table) override {
    if (table != "m1") return std::nullopt;
    return std::unordered_set<std::string>{"id", "temp", "online"};
  }
};

// Two instances read records through their caches; A flushes a point value and then an
// online state through the record writes' point port. Each next read, on A and on B,
// answers the new values: A dropped its own copy and the shared one in Redis, and B's
// in-process copy went with the change notice it heard.
TEST_P(FlushTest, AFlushedPointOrOnlineStateIsReadFreshOnEveryInstance) {
  std::string address;
  REQUIRE_SERVER(address, "CORE_TEST_REDIS");
  entity::TableDesc t{"m1", {}, {}};
  t.columns.push_back({.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true});
  t.columns.push_back({.name = "online", .type = entity::ColumnType::kInt64});
  client_->UpdateTable(c_, project_, "m1", t);
  Instance a(address), b(address);
  ASSERT_TRUE(a.ok && b.ok);
  const auto answer = [&](int temp, int online) {
    for (Instance* i : {&a, &b}) {
      for (const char* id : {"r1", "r2"}) {
        i->data->Put(std::string("data/m1/") + id, json::object{{"id", id}, {"temp", temp}, {"online", online}});
      }
    }
  };
  answer(1, 0);
  for (Instance* i : {&a, &b}) {
    for (const char* id : {"r1", "r2"}) ASSERT_EQ(i->Read(project_, id, "temp"), "1");
  }
  answer(2, 1);  // what the records' reads answer once the store holds the new values
  EXPECT_EQ(b.Read(project_, "r1", "temp"), "1") << "B answers its own copy until it hears of a change";

  Flusher flusher(record::face::NewPointWrites(client_, a.caches->records), pending_, hub_, 2);
  uint64_t heard = b.notices->heard();
  Point("r1", "temp", "temp", 2.0);
  flusher.Run(100);
  EXPECT_EQ(Number(Stored("r1").Get("temp")), 2.0);
  EXPECT_EQ(a.Read(project_, "r1", "temp"), "2");
  ASSERT_TRUE(b.Heard(heard));
  EXPECT_EQ(b.Read(project_, "r1", "temp"), "2");

  // An online state goes through the flush and its port too.
  auto columns = std::make_shared<OnlineColumns>();
  topics::Deps d;
  d.hub = hub_;
  d.pending = pending_;
  d.tags = columns;
  d.columns = columns;
  d.now_ms = [] { return int64_t{101'000}; };
  const topics::Topics topics(std::move(d));
  EXPECT_EQ(b.Read(project_, "r2", "online"), "0");
  topics.Data({"data", project_, "m1", "r2"}, R"({"fields":{"online":1},"time":1,"onlineType":"online"})");
  EXPECT_TRUE(Stored("r2").IsNull("online")) << "written by the flush, not at once";
  heard = b.notices->heard();
  flusher.Run(101);
  EXPECT_EQ(Stored("r2").Get("online"), entity::Value(int64_t{1}));
  EXPECT_EQ(a.Read(project_, "r2", "online"), "1");
  ASSERT_TRUE(b.Heard(heard));
  EXPECT_EQ(b.Read(project_, "r2", "online"), "1");
  a.caches->records->TriggerDeleteMany(ctx::Context(), project_, "m1", {"r1", "r2"});
}

}  // namespace
}  // namespace realtime::flush
