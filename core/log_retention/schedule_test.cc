// The plans on a driven clock over the real stores of each engine: each cycle type fires
// at its times and reports its runs, a restart keeps the times, two instances run each
// firing once, disabled and deleted plans, the resumption at start and its retry.
#include <gtest/gtest.h>

#include "core/app/front_test_fixture.h"
#include "core/app/timed_work.h"
#include "lib/auth/mirror_feed.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "core/frame/module/projects.h"
#include "core/oplog/logic.h"
#include "lib/cron/clock.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/settings.h"
#include "lib/testing/servers.h"
#include "lib/util/scoped_local_zone.h"

namespace log_retention {
namespace {

using namespace std::chrono;
using util::timex::Instant;

// Local wall times of the pinned zone (UTC+8).
Instant At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
  // The zone has no summer time in these years, so a fixed eight hours turns local into UTC:
  // At(2024, 1, 10, 8) is 2024-01-10 00:00 UTC. It must agree with zone_ below.
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) - hours(8);
}

// The deadline runs on the real steady clock, as the driven clock stands still while threads work.
// A timeout ends just this function: the fatal assertion returns from here, and the calling test
// goes on to its next line with the failure recorded.
void WaitFor(const std::function<bool()>& done, const std::string& what) {
  const auto deadline = steady_clock::now() + seconds(60);
  while (!done()) {
    ASSERT_LT(steady_clock::now(), deadline) << "timed out waiting: " << what;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

// Stands in for the project list that an instance asks for when it starts. The first calls throw,
// as many as given: with 2, the counter reads 2 and 1 on the failing calls and 0 on the third,
// which lists the projects. The counters are mutable because List is const, and atomic so that a
// test can read them while an instance is resuming.
class ListedProjects : public frame::Projects {
 public:
  explicit ListedProjects(std::vector<std::string> ids, int failures = 0) : ids_(std::move(ids)), failures_(failures) {}
  std::vector<json::object> List(const ctx::Context&) const override {
    ++asked_;
    if (failures_-- > 0) throw std::runtime_error("project service unreachable");
    std::vector<json::object> out;
    for (const auto& id : ids_) out.push_back(json::object{{"id", id}});
    return out;
  }
  mutable std::atomic<int> asked_{0};

 private:
  std::vector<std::string> ids_;
  mutable std::atomic<int> failures_;
};

class ScheduleTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::LogSchema()});
    Serve({"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户", "角色", "数据权限", "操作日志"});
    // One clock serves each instance a test makes, so moving it makes plans due on them together.
    // At 08:00 a plan for 09:00 is due the same day.
    clock_ = std::make_shared<cron::ManualClock>(At(2024, 1, 10, 8));  // a Wednesday
  }

  // Each call makes a separate CycleLogic over the same database, Redis and clock, which is how
  // the tests play a restart or a second server. Jobs belong to one instance; plans and firing
  // marks are shared.
  std::unique_ptr<logic::CycleLogic> Instance(std::shared_ptr<const frame::Projects> projects = nullptr) {
    logic::Deps d;
    d.store = std::make_shared<store::Cycle>(client_, redis_);
    d.log = served_->graph->Use<oplog::logic::Entries>();
    d.projects = projects ? projects : std::make_shared<ListedProjects>(std::vector<std::string>{project_});
    d.clock = clock_;
    d.root_user = "root";
    d.resume_retry = milliseconds(5);
    // A firing whose holder died moves within a test's patience.
    d.firing = redisdb::FiringTimes{.ttl = milliseconds(1500), .poll = milliseconds(50), .done_kept = hours(1)};
    return std::make_unique<logic::CycleLogic>(std::move(d));
  }
  std::string Create(logic::CycleLogic& cycle, const std::string& doc) {
    plan::CycleConfigSchema p = plan::CycleConfigSchema::FromJson(json::Parse(doc).as_object());
    p.task_type = std::string(plan::kClean);
    return cycle.Create(c_, project_, {"bob", "1.2.3.4", "service"}, std::move(p));
  }
  // An empty object means that this instance holds no job for the plan, which is how the tests see
  // a delete.
  json::object Status(const logic::CycleLogic& cycle, const std::string& id) {
    for (const auto& s : cycle.OneJobStatus(project_)) {
      if (s.at("config").at("id") == json::value(id)) return s;
    }
    return {};
  }
  // The scheduled runs' entries of the plan.
  int64_t Runs(const std::string& name, const std::string& project = "") {
    db::QueryOption q;
    // Runs are counted by the message that a scheduled clean writes, which ends in the plan's
    // name, so names must differ between the plans of a project.
    q.filter = json::object{{"message", "定时日志清除: " + name}};
    try {
      return client_->Count(c_, project.empty() ? project_ : project, "log", std::move(q));
    } catch (const std::exception&) {
      return 0;  // no log yet in that project
    }
  }
  // Moves the clock and waits for the firings it makes due to end.
  void MoveTo(Instant t, std::initializer_list<logic::CycleLogic*> instances, int64_t firings) {
    // The counts are taken before the clock moves; a firing that ended before its count was taken
    // would be waited for in vain.
    std::vector<int64_t> before;
    for (auto* i : instances) before.push_back(i->FiringsDone());
    clock_->Set(t);
    int64_t total_before = 0;
    for (auto b : before) total_before += b;
    // Dispatch is awaited first, so a call that expects 0 firings doesn't return before the
    // clock's move was handled. Firings are then summed over the instances: one plan on two
    // instances counts 2, though one of them does the run.
    for (auto* i : instances) i->WaitDispatched(t);
    WaitFor([&] {
      int64_t total = 0;
      for (auto* i : instances) total += i->FiringsDone();
      return total >= total_before + firings;
    }, "the firings");
  }

  util::timex::ScopedLocalZone zone_{"Asia/Shanghai"};
  std::shared_ptr<cron::ManualClock> clock_;
};

TEST_P(ScheduleTest, EachCycleFiresAtItsTimes) {
  // Due times are counted from the creation at 08:00 on Wednesday 10 January. d3 and w3 still have
  // 10:30 that day ahead, then step 3 days to the 13th and 21 days to the 31st. m1's day 5 has
  // passed, so it starts in February. m3 doesn't use 15 January though it lies ahead: it starts
  // three months on, in April. y3 fires yearly, and 2025 is one year from 2024, which 3 doesn't
  // divide, so that firing does nothing.
  struct Case {
    const char* name;
    const char* plan;      // beside the name and the type
    Instant first, second;
    bool second_acts;      // the second firing cleans and writes its entry
  } cases[] = {
      {"d1", R"("cycle":1,"cycle_type":"day","time_config":{"hms":"02:00"})", At(2024, 1, 11, 2), At(2024, 1, 12, 2), true},
      {"d3", R"("cycle":3,"cycle_type":"day","time_config":{"hms":"10:30:00"})", At(2024, 1, 10, 10, 30), At(2024, 1, 13, 10, 30), true},
      {"w1", R"("cycle":1,"cycle_type":"week","time_config":{"hms":"2:00","weekday":"MON"})", At(2024, 1, 15, 2), At(2024, 1, 22, 2), true},
      {"w3", R"("cycle":3,"cycle_type":"week","time_config":{"hms":"10:30","weekday":"Wednesday"})", At(2024, 1, 10, 10, 30), At(2024, 1, 31, 10, 30), true},
      {"m1", R"("cycle":1,"cycle_type":"month","time_config":{"hms":"02:00","day":5})", At(2024, 2, 5, 2), At(2024, 3, 5, 2), true},
      {"m3", R"("cycle":3,"cycle_type":"month","time_config":{"hms":"02:00","day":15})", At(2024, 4, 15, 2), At(2024, 7, 15, 2), true},
      {"y1", R"("cycle":1,"cycle_type":"year","time_config":{"hms":"10:30:00","day":15,"month":"JAN"})", At(2024, 1, 15, 10, 30), At(2025, 1, 15, 10, 30), true},
      // every third year counted from the year of its last edit: 2024 acts, 2025 does not
      {"y3", R"("cycle":3,"cycle_type":"year","time_config":{"hms":"10:30:00","day":15,"month":"January"})", At(2024, 1, 15, 10, 30), At(2025, 1, 15, 10, 30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->Set(At(2024, 1, 10, 8));
    auto first = Instance();
    first->Start();
    WaitFor([&] { return first->Resumed(); }, "the start");
    // The plan's type is its own name, so a run cleans entries of that type and leaves the run
    // entries being counted.
    const std::string id = Create(*first, std::string(R"({"name":")") + c.name + R"(","type":")" + c.name + R"(",)" + c.plan + "}");
    // The status gives ISO time: "2024-01-11 02:00:00" has the space at index 10 replaced by T and
    // the offset added, giving "2024-01-11T02:00:00+08:00".
    EXPECT_EQ(Status(*first, id).at("next_run"), json::value(plan::LocalText(c.first).replace(10, 1, "T") + "+08:00"));
    EXPECT_EQ(Status(*first, id).at("run_count"), 0);
    EXPECT_EQ(Status(*first, id).at("last_run"), nullptr);

    MoveTo(c.first - seconds(1), {first.get()}, 0);
    EXPECT_EQ(Runs(c.name), 0) << "nothing before its time";
    MoveTo(c.first, {first.get()}, 1);
    EXPECT_EQ(Runs(c.name), 1);
    const json::object after = Status(*first, id);
    EXPECT_EQ(after.at("run_count"), 1);
    EXPECT_EQ(after.at("last_run"), json::value(plan::LocalText(c.first).replace(10, 1, "T") + "+08:00"));
    EXPECT_EQ(after.at("next_run"), json::value(plan::LocalText(c.second).replace(10, 1, "T") + "+08:00"));

    // A restart between the runs (a second instance on the same database and Redis) keeps
    // the times; both instances fire and the firing runs once.
    clock_->Set(c.first + hours(1));
    // The first instance keeps running, so two now hold the plan. The restarted one must not count
    // its times anew: d3, restarted at 11:30 on the 10th, still has to say the 13th and not the
    // 11th.
    auto restarted = Instance();
    restarted->Start();
    WaitFor([&] { return restarted->Resumed(); }, "the restart");
    EXPECT_EQ(Status(*restarted, id).at("next_run"), after.at("next_run")) << "the restart moved the schedule";
    MoveTo(c.second, {first.get(), restarted.get()}, 2);
    EXPECT_EQ(Runs(c.name), c.second_acts ? 2 : 1) << "one run for both instances";

    // The next case sets the clock back and its instance resumes the project's plans, so a plan
    // left here would fire among its counts.
    first->DeleteByID(c_, project_, {"bob", "", "service"}, id, std::string(plan::kClean));
  }
}

// Two instances with two projects, each holding every plan through the plans' change
// notices: each plan fires once per due time; a time changed through one instance and a
// plan deleted through the other are followed; a change whose notice never came is found
// by the firing, which runs nothing at the old time; a firing whose holder died (its lease
// left behind, never marked done) is taken over once the lease lapses.
TEST_P(ScheduleTest, TwoInstancesFollowEachOthersPlans) {
  std::string redis_address;
  REQUIRE_SERVER(redis_address, "CORE_TEST_REDIS");
  settings::Redis redis;
  redis.addrs = {redis_address};
  const std::string other = project_ + "_b";
  client_->CreateDB(other);
  // The second project needs a log table of its own, or Runs would read its failed count as zero.
  client_->UpdateTable(c_, other, entity::LogSchema().TableName(), entity::LogSchema().Table());
  auto projects = std::make_shared<ListedProjects>(std::vector<std::string>{project_, other});
  std::shared_ptr<logic::CycleLogic> a = Instance(projects), b = Instance(projects);
  const std::function<void()> stop_a = a->Start(), stop_b = b->Start();
  // Both followers are attached before any plan exists, so that the creates below reach the other
  // instance as notices.
  const std::shared_ptr<auth::MirrorFeed> follow_a = app::FollowPlanNotices(redis, a, nullptr, projects);
  const std::shared_ptr<auth::MirrorFeed> follow_b = app::FollowPlanNotices(redis, b, nullptr, projects);
  WaitFor([&] { return a->Resumed() && b->Resumed(); }, "the start");

  const logic::Caller bob{"bob", "1.2.3.4", "service"};
  const auto create = [&](logic::CycleLogic& through, const std::string& project, const std::string& name) {
    plan::CycleConfigSchema p = plan::CycleConfigSchema::FromJson(json::Parse(
        R"({"name":")" + name + R"(","type":")" + name + R"(","cycle":1,"cycle_type":"day","time_config":{"hms":"09:00"}})").as_object());
    p.task_type = std::string(plan::kClean);
    return through.Create(c_, project, bob, std::move(p));
  };
  const auto next_run = [](const logic::CycleLogic& on, const std::string& project, const std::string& id) {
    for (const auto& s : on.OneJobStatus(project)) {
      if (s.at("config").at("id") == json::value(id)) return json::value(s.at("next_run"));
    }
    return json::value(nullptr);
  };
  const auto local = [](Instant t) { return json::value(plan::LocalText(t).replace(10, 1, "T") + "+08:00"); };

  const std::string pa = create(*a, project_, "pa");
  const std::string pb = create(*b, other, "pb");
  WaitFor([&] { return next_run(*b, project_, pa) == local(At(2024, 1, 10, 9)); }, "a's plan on b");
  WaitFor([&] { return next_run(*a, other, pb) == local(At(2024, 1, 10, 9)); }, "b's plan on a");
  MoveTo(At(2024, 1, 10, 9), {a.get(), b.get()}, 4);
  EXPECT_EQ(Runs("pa"), 1);
  EXPECT_EQ(Runs("pb", other), 1);
  EXPECT_EQ(Runs("pb"), 0) << "a plan of one project ran in the other";

  a->UpdateCron(c_, project_, bob, pa, std::string(plan::kClean), json::object{{"time_config", json::object{{"hms", "10:00"}}}});
  b->DeleteByID(c_, other, bob, pb, std::string(plan::kClean));
  // Both changes must have arrived before the clock moves. b would otherwise hold pa for 09:00 the
  // next day, and its firing expected at 10:00 wouldn't come.
  WaitFor([&] { return next_run(*b, project_, pa) == local(At(2024, 1, 10, 10)); }, "the new time on b");
  WaitFor([&] { return next_run(*a, other, pb).is_null(); }, "the delete on a");
  MoveTo(At(2024, 1, 10, 10), {a.get(), b.get()}, 2);
  EXPECT_EQ(Runs("pa"), 2) << "once, at the new time";
  // pb would have been due now, while pa waits for 10:00, so no firing is expected.
  MoveTo(At(2024, 1, 11, 9), {a.get(), b.get()}, 0);
  EXPECT_EQ(Runs("pb", other), 1) << "the deleted plan fired again";

  // b hears no more: a's next change reaches b through the firing itself.
  follow_b->Stop();
  a->UpdateCron(c_, project_, bob, pa, std::string(plan::kClean), json::object{{"time_config", json::object{{"hms", "11:00"}}}});
  // Just b still holds 10:00 for pa. Its firing counts as done but finds the change, runs nothing
  // and moves the job to 11:00 the same day.
  MoveTo(At(2024, 1, 11, 10), {b.get()}, 1);
  EXPECT_EQ(Runs("pa"), 2) << "fired at the time it no longer has";
  EXPECT_EQ(next_run(*b, project_, pa), local(At(2024, 1, 11, 11)));
  MoveTo(At(2024, 1, 11, 11), {a.get(), b.get()}, 2);
  EXPECT_EQ(Runs("pa"), 3);

  // The next firing's lease as an instance killed in its run leaves it.
  const Instant due = At(2024, 1, 12, 11);
  // This must match the key that the firing itself uses, the due time in epoch seconds included:
  // 11:00 local on 12 January is 03:00 UTC, 1705028400.
  const std::string firing = "logRetention:fire:" + project_ + ":" + pa + ":" +
                             std::to_string(duration_cast<seconds>(due.time_since_epoch()).count());
  // The lease lapses in Redis by real time, whatever the driven clock says. Both instances find it
  // held with no done mark, look again at the 50 ms poll, and one of them takes the firing over
  // after it lapses.
  redis_->Set(firing + ":lease", "killed-instance", milliseconds(1500));
  MoveTo(due, {a.get(), b.get()}, 2);
  EXPECT_EQ(Runs("pa"), 4) << "taken over once, after the dead holder's lease lapsed";

  follow_a->Stop();
  stop_a();
  stop_b();
}

TEST_P(ScheduleTest, DisabledAndDeletedPlans) {
  auto cycle = Instance();
  cycle->Start();
  WaitFor([&] { return cycle->Resumed(); }, "the start");
  const std::string off = Create(*cycle, R"({"name":"off","type":"off","cycle":1,"cycle_type":"day","time_config":{"hms":"09:00"}})");
  const std::string by_id = Create(*cycle, R"({"name":"byid","type":"byid","cycle":1,"cycle_type":"day","time_config":{"hms":"09:00"}})");
  const std::string many = Create(*cycle, R"({"name":"many","type":"many","cycle":1,"cycle_type":"day","time_config":{"hms":"09:00"}})");
  const std::string kept = Create(*cycle, R"({"name":"kept","type":"kept","cycle":1,"cycle_type":"day","time_config":{"hms":"09:00"}})");
  cycle->UpdateCron(c_, project_, {"bob", "", "service"}, off, std::string(plan::kClean), json::object{{"disabled", true}});
  cycle->DeleteByID(c_, project_, {"bob", "", "service"}, by_id, std::string(plan::kClean));
  // The store accepts this delete because the filter has a list of names and a task type; it
  // refuses one without them.
  cycle->DeleteMany(c_, project_, {},
                    db::QueryOption::FromJson(json::Parse(R"({"filter":{"name":{"$in":["many"]},"task_type":"cycle"}})")));
  EXPECT_TRUE(Status(*cycle, by_id).empty());
  EXPECT_TRUE(Status(*cycle, many).empty());

  MoveTo(At(2024, 1, 10, 9), {cycle.get()}, 2);  // "off" and "kept"
  EXPECT_EQ(Runs("kept"), 1);
  EXPECT_EQ(Runs("off"), 0) << "a disabled plan fires and does nothing";
  // run_count counts firings, so it grows for the disabled plan too, though no entry is written.
  EXPECT_EQ(Status(*cycle, off).at("run_count"), 1);
  EXPECT_EQ(Runs("byid"), 0);
  EXPECT_EQ(Runs("many"), 0);
}

TEST_P(ScheduleTest, StartResumesEveryProjectAndRetriesTheList) {
  {
    // This instance isn't started and ends with the block, so the one below can learn of the plan
    // just from its own resumption.
    auto setup = Instance();
    Create(*setup, R"({"name":"r","type":"r","cycle":1,"cycle_type":"day","time_config":{"hms":"09:00"}})");
  }
  auto projects = std::make_shared<ListedProjects>(std::vector<std::string>{project_}, 2);
  auto cycle = Instance(projects);
  std::function<void()> stop = cycle->Start();
  WaitFor([&] { return cycle->OneJobStatus(project_).size() == 1; }, "the resumption after two failed lists");
  // Two lists threw and the third worked; the count also shows that nothing was asked again after
  // it.
  EXPECT_EQ(projects->asked_.load(), 3);
  stop();
  EXPECT_TRUE(cycle->AllJobStatus().empty()) << "the stop removes every job";
}

INSTANTIATE_TEST_SUITE_P(Engines, ScheduleTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace log_retention
