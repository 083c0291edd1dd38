// Periodic backups through their routes on every engine, on a driven clock: the refusals
// of a plan, "@every 48h" over two days, the start-up's stagger, `keep`, two instances on
// one database and one Redis backing up once per firing, and the root user after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/config.h"
#include "core/app/timed_work.h"
#include "lib/auth/mirror_feed.h"
#include "core/app/testing/record_write_front_test_support.h"
#include "core/auth/access_check.h"
#include "core/backup/cycle_logic.h"
#include "core/backup/cycle_plan.h"
#include "core/frame/module/projects.h"
#include "lib/cron/clock.h"
#include "lib/cron/scheduler.h"
#include "lib/crypto/random_id.h"
#include "lib/http/query_escape.h"
#include "lib/json/fields.h"
#include "lib/testing/captured_log.h"
#include "core/backup/store.h"
#include "lib/db/client.h"
#include "lib/redis/client.h"
#include "lib/entity/row.h"
#include "lib/entity/kinds.h"
#include "core/backup/logic_impl.h"
#include "lib/redis/settings.h"
#include "lib/testing/servers.h"

namespace {

namespace fs = std::filesystem;
using record::write::testing::FrontTest;
using std::chrono::hours;
using std::chrono::seconds;

// The project the instances' start-up lists.
class OneProject : public frame::Projects {
 public:
  explicit OneProject(std::string id) : id_(std::move(id)) {}
  std::vector<json::object> List(const ctx::Context&) const override { return {json::object{{"id", id_}}}; }

 private:
  std::string id_;
};

// On an hour's boundary, so the firings of one hour share their lease's window.
const cron::Instant kStart{seconds(472222 * 3600)};

class BackupCycleTest : public FrontTest {
 protected:
  void AddModules(std::set<std::string>& used) override { used.insert("备份"); }
  std::shared_ptr<const frame::AccessCheck> AccessCheck() override {
    return auth::NewAccessCheck({tokens_, kRoot, client_});
  }
  void Configure(app::config::Config& s) override {
    if (root_.empty()) root_ = testing_support::MakeTempDir("backup-cycle");
    s.backup = root_;
  }
  // Each instance's plans on a scheduler of the clock the test drives.
  void OfferBeforeModules(frame::Graph& graph) override {
    auto scheduler = std::make_shared<cron::Scheduler>(next_clock_);
    scheduler->Start();
    schedulers_.push_back(scheduler);
    graph.scheduler = scheduler;
    graph.Offer<cron::Clock>(next_clock_);
    graph.Offer<frame::Projects>(std::make_shared<OneProject>(project_));
  }
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveUser(kRoot);
    SaveUser("adm", /*super=*/true);
    SaveUser("u1");
  }
  void TearDown() override {
    if (second_) second_->http.reset();
    FrontTest::TearDown();
    for (auto& s : schedulers_) s->Stop();
    second_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  backup::cycle::BackupCycle& Plans() { return *graph_->Use<backup::cycle::BackupCycle>(); }
  // A second instance over the same database and Redis, its plans on `clock`.
  backup::cycle::BackupCycle& Restart(std::shared_ptr<cron::ManualClock> clock) {
    next_clock_ = std::move(clock);
    second_.emplace(Serve(client_, /*own_hooks=*/true));
    return *second_->graph->Use<backup::cycle::BackupCycle>();
  }

  static json::value Body(const http_test::Reply& r) {
    try {
      return json::Parse(r.body);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  // A new plan of `fileName` every `cycle`, stored by `user`; answers its id.
  std::string NewPlan(const std::string& name, const std::string& cycle, int64_t keep = 0,
                      std::string id = crypto::NewObjectID()) {
    json::object plan{{"id", id},   {"name", name}, {"fileName", name},
                      {"item", json::object{{"mongodb", true}}}, {"cycle", json::Parse(cycle)}};
    if (keep) plan["keep"] = keep;
    auto r = Call("POST", "/core/backupCycle", json::Marshal(plan), "adm");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "\"\"");
    return id;
  }

  // Moves the clock to `t` and waits until the plan's job has run `runs` times and its run
  // has ended.
  void RunTo(cron::ManualClock& clock, cron::Instant t, const backup::cycle::BackupCycle& plans,
             const std::string& plan, int64_t runs) {
    clock.Set(t);
    for (auto& s : schedulers_) s->WaitDispatched(t);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      const auto status = plans.jobs().StatusOf(project_, plan);
      if (status && status->run_count >= runs && !plans.jobs().Running(project_, plan)) {
        // The backup it started has ended too, so the next firing finds the slot free.
        plans.WaitIdle();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "plan " << plan << " did not run " << runs << " times";
  }
  // Waits until `held` says the plan's job is (or is not) there.
  static bool Held(const backup::cycle::BackupCycle& plans, const std::string& project, const std::string& plan) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (plans.jobs().Holds(project, plan)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The export records named by the stem, once none of them is running, oldest first.
  std::vector<json::object> Backups(const std::string& stem, size_t expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<json::object> out;
    while (std::chrono::steady_clock::now() < until) {
      out.clear();
      bool running = false;
      const json::value list = Body(Call("GET", "/core/backup?query=%7B%22project%22%3A%7B%22status%22%3A1%2C%22type%22%3A1%7D%7D", ""));
      for (const auto& v : list.is_array() ? list.as_array() : json::array()) {
        const json::object& doc = v.as_object();
        if (json::TextAt(doc, "name").rfind(stem + "_", 0) != 0) continue;
        running = running || json::TextAt(doc, "status") == "running" || json::TextAt(doc, "status").empty();
        out.push_back(doc);
      }
      if (!running && out.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(out.begin(), out.end(),
              [](const json::object& a, const json::object& b) { return json::TextAt(a, "name") < json::TextAt(b, "name"); });
    return out;
  }
  std::string Creator(const std::string& task) {
    entity::Row row;
    if (!client_->FindByID(c_, project_, "task_manager", task, &row, &entity::TaskManagerSchema().Table())) return "";
    return row.Text("creator");
  }

  std::string root_;
  std::shared_ptr<cron::ManualClock> clock_ = std::make_shared<cron::ManualClock>(kStart);
  std::shared_ptr<cron::ManualClock> next_clock_ = clock_;
  std::vector<std::shared_ptr<cron::Scheduler>> schedulers_;
  std::optional<Instance> second_;
};

// Each refused plan answers its route's code and its reason, and leaves no row and no job.
TEST_P(BackupCycleTest, RefusalsTable) {
  const std::string taken = NewPlan("已有", R"({"count":1,"unit":"d"})");
  struct Case {
    const char* what;
    std::string method;
    std::string body;
    int status;
    int64_t code;
    std::string reason;  // in the answer
  } cases[] = {
      {"blank name", "POST", R"({"name":" ","fileName":"f","cycle":{"count":1,"unit":"h"}})", 400, 120250001, ""},
      {"name taken", "POST", R"({"name":"已有","disable":true})", 400, 120250001, "名称[已有]已被占用"},
      {"no cycle", "POST", R"({"name":"n","fileName":"f"})", 400, 120250001, "创建的BackupCycle的周期字段不存在或者类型不对!"},
      {"unit H", "POST", R"({"name":"n","fileName":"f","cycle":{"count":1,"unit":"H"}})", 400, 120250001,
       "创建的BackupCycle的周期的时间单位[H]不是小时h或者天d!"},
      {"count 0", "POST", R"({"name":"n","fileName":"f","cycle":{"count":0,"unit":"h"}})", 400, 120250001,
       "创建的BackupCycle的周期的数值[0]不能小于等于0"},
      {"-1 day", "POST", R"({"name":"n","fileName":"f","cycle":{"count":-1,"unit":"d"}})", 400, 120250001,
       "创建的BackupCycle的周期的数值[-24]不能小于等于0"},
      {"no fileName", "POST", R"({"name":"n","cycle":{"count":1,"unit":"h"}})", 400, 120250001,
       "创建的BackupCycle的文件名字段不存在!"},
      {"beyond the scheduler", "POST", R"({"name":"n","fileName":"f","cycle":{"count":9223372036854775807,"unit":"h"}})",
       400, 120250001, "创建定时任务[@every 9223372036854775807h]失败！"},
      {"keep below 0", "POST", R"({"name":"n","fileName":"f","keep":-1,"cycle":{"count":1,"unit":"h"}})", 400,
       120250001, "保留备份份数[-1]不能小于0"},
      {"update without name", "PATCH", R"({"fileName":"f","cycle":{"count":1,"unit":"h"}})", 400, 120250003, ""},
      {"update unit hours", "PATCH", R"({"name":"已有","fileName":"f","cycle":{"count":1,"unit":"hours"}})", 400,
       120250003, "修改的BackupCycle的周期的时间单位[hours]不是小时h或者天d"},
      {"update without fileName", "PATCH", R"({"name":"已有","cycle":{"count":1,"unit":"h"}})", 400, 120250003,
       "修改的BackupCycle的文件名字段不存在或者类型不对!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.method == "POST" ? "/core/backupCycle" : "/core/backupCycle/" + taken;
    auto r = Call(c.method, path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(CodeIn(r), c.code) << r.body;
    if (!c.reason.empty()) {
      EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
    }
  }
  // Only the one plan stands, with its job as it was.
  auto list = Call("GET", "/core/backupCycle?query=%7B%22withCount%22%3Atrue%7D", "");
  EXPECT_EQ(list.body, "[{\"id\":\"" + taken + "\"}]") << "a list without a projection answers ids";
  EXPECT_EQ(list.Header("count"), "1");
  EXPECT_EQ(Call("GET", "/core/backupCycle", "").Header("count"), "0") << "counted only when asked";
  EXPECT_TRUE(Plans().jobs().Holds(project_, taken));
  EXPECT_EQ(Plans().jobs().StatusOf(project_, taken)->next_run, kStart + hours(24)) << "the refused updates left it";

  // An update under the path's id keeps the plan's own name, whatever id the body carries.
  auto kept = Call("PATCH", "/core/backupCycle/" + taken,
                   R"({"id":"other","name":"已有","fileName":"f","cycle":{"count":2,"unit":"h"}})");
  EXPECT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(Plans().jobs().StatusOf(project_, taken)->next_run, kStart + hours(2));
  // A disabled plan needs neither cycle nor fileName, and has no job.
  auto disabled = Call("PATCH", "/core/backupCycle/" + taken, R"({"name":"已有","disable":true})");
  EXPECT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_FALSE(Plans().jobs().Holds(project_, taken));
  const json::value doc = Body(Call("GET", "/core/backupCycle/" + taken, ""));
  EXPECT_EQ(json::TextAt(doc.as_object(), "fileName"), "f") << "an absent key keeps its stored value";

  // An id without a plan: PATCH changes nothing and schedules nothing; GET answers {},
  // DELETE the plain success.
  auto ghost = Call("PATCH", "/core/backupCycle/ghost", R"({"name":"g","fileName":"g","cycle":{"count":1,"unit":"h"}})");
  EXPECT_EQ(ghost.status, 200) << ghost.body;
  EXPECT_FALSE(Plans().jobs().Holds(project_, "ghost"));
  EXPECT_EQ(Call("GET", "/core/backupCycle/ghost", "").body, "{}");
  EXPECT_EQ(Call("DELETE", "/core/backupCycle/ghost", "").status, 200);
  EXPECT_EQ(Call("GET", "/core/backupCycle?query=%7B%22withCount%22%3Atrue%7D", "").Header("count"), "1");

  // A create under an id that still holds a job (its row gone by another way) replaces it.
  client_->DeleteByID(c_, project_, "backup_cycle", taken);
  Call("PATCH", "/core/backupCycle/" + taken, R"({"name":"x","disable":true})");
  const std::string again = R"({"id":")" + taken + R"(","name":"再建","fileName":"f","cycle":{"count":3,"unit":"h"}})";
  EXPECT_EQ(Call("POST", "/core/backupCycle", again).status, 200);
  EXPECT_EQ(Plans().jobs().StatusOf(project_, taken)->next_run, kStart + hours(3));
  EXPECT_EQ(Call("POST", "/core/backupCycle", again).status, 400) << "the id is taken";
  EXPECT_EQ(Plans().jobs().StatusOf(project_, taken)->next_run, kStart + hours(3)) << "the stored plan keeps its job";
  EXPECT_EQ(Call("DELETE", "/core/backupCycle/" + taken, "").status, 200);
  EXPECT_FALSE(Plans().jobs().Holds(project_, taken));

  // Every route is for the root user and administrators.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/core/backupCycle"}, {"DELETE", "/core/backupCycle/x"}, {"PATCH", "/core/backupCycle/x"},
           {"GET", "/core/backupCycle/x"}, {"GET", "/core/backupCycle"}}) {
    EXPECT_EQ(Call(method, path, R"({"name":"u","disable":true})", "u1").status, 401) << method << " " << path;
  }
}

// "@every 48h" starts its first backup two days after the plan was made, then every two
// days, each named by the stem and the firing's time, under the identity of its creator.
TEST_P(BackupCycleTest, EveryFortyEightHours) {
  const std::string plan = NewPlan("双日", R"({"count":2,"unit":"d"})");
  RunTo(*clock_, kStart + hours(47), Plans(), plan, 0);
  EXPECT_TRUE(Backups("双日", 0).empty());
  RunTo(*clock_, kStart + hours(48), Plans(), plan, 1);
  auto backups = Backups("双日", 1);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(json::TextAt(backups[0], "name"), backup::cycle::RunName("双日", 472222 * 3600 + 48 * 3600));
  EXPECT_EQ(json::TextAt(backups[0], "status"), "succeed");
  EXPECT_EQ(Creator(json::TextAt(backups[0], "id")), "adm");
  RunTo(*clock_, kStart + hours(95), Plans(), plan, 1);
  RunTo(*clock_, kStart + hours(96), Plans(), plan, 2);
  EXPECT_EQ(Backups("双日", 2).size(), 2u);
}

// With keep 2, after five runs the plan's two newest backups stand; the older ones went
// with their folders. An update between that leaves keep out keeps it.
TEST_P(BackupCycleTest, KeepTwoAfterFiveRuns) {
  const std::string plan = NewPlan("保留", R"({"count":1,"unit":"h"})", 2);
  std::vector<std::string> names;
  int64_t runs_of_job = 0;  // a new job counts its runs anew
  for (int run = 1; run <= 5; ++run) {
    RunTo(*clock_, kStart + hours(run), Plans(), plan, ++runs_of_job);
    names.push_back(backup::cycle::RunName("保留", 472222 * 3600 + run * 3600));
    if (run == 2) {
      // An update that leaves keep out keeps the stored one, for the row and the job alike.
      auto r = Call("PATCH", "/core/backupCycle/" + plan, R"({"name":"保留","fileName":"保留","cycle":{"count":1,"unit":"h"}})");
      ASSERT_EQ(r.status, 200) << r.body;
      runs_of_job = 0;
    }
  }
  const auto backups = Backups("保留", 2);
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(json::TextAt(backups[0], "name"), names[3]);
  EXPECT_EQ(json::TextAt(backups[1], "name"), names[4]);
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(root_ + "/" + project_)) folders += e.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, 2u);
}

// At start-up each project's plans come onto the scheduler 420 s apart, disabled ones
// counted: A at 420 s, B passed over at 840 s, C at 1260 s. An enabled stored plan without
// its cycle is logged with its project and name, and gets no job. After the restart the
// plans run as the root user.
TEST_P(BackupCycleTest, StartUpStaggersAndRunsAsRoot) {
  // Ids in the order the plans are stored, which is the order they are read.
  const std::string base = crypto::NewObjectID();
  const std::string a = NewPlan("A", R"({"count":1,"unit":"h"})", 0, base + "1");
  const std::string b = base + "2";
  ASSERT_EQ(Call("POST", "/core/backupCycle", R"({"id":")" + b + R"(","name":"B","disable":true})").status, 200);
  const std::string c = NewPlan("C", R"({"count":1,"unit":"h"})", 0, base + "3");
  // A plan written from outside: enabled, no cycle.
  const std::string d = base + "4";
  std::vector<db::Record> rows{{entity::BackupCycleSchema().ToEntity(json::object{{"id", d}, {"name", "D无周期"}}),
                                &entity::BackupCycleSchema().Table()}};
  client_->Save(c_, project_, "backup_cycle", &rows);

  testing_support::CapturedLog log;
  auto restarted = std::make_shared<cron::ManualClock>(kStart);
  backup::cycle::BackupCycle& plans = Restart(restarted);
  plans.InitBackupCycleJob();
  const std::vector<std::pair<std::string, std::string>> order = {{a, "A"}, {b, "B"}, {c, "C"}, {d, "D"}};
  for (size_t k = 0; k < order.size(); ++k) {
    const auto& [id, name] = order[k];
    restarted->Set(kStart + seconds(420 * (k + 1) - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(plans.jobs().Holds(project_, id)) << name << " came early";
    restarted->Set(kStart + seconds(420 * (k + 1)));
    if (name == "A" || name == "C") {
      EXPECT_TRUE(Held(plans, project_, id)) << name;
    } else {
      // The task passes the plan over, then waits for the next.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (name == "D" && log.Count("ERROR", "D无周期") == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_FALSE(plans.jobs().Holds(project_, id)) << name;
    }
  }
  EXPECT_EQ(log.Count("ERROR", "项目[" + project_ + "]的周期备份[D无周期]添加定时任务失败"), 1);
  if (HasFailure()) {
    for (const auto& line : log.Lines()) std::cerr << line << "\n";
  }

  // A's first run after the restart: the root user, named in the log by the plan's name.
  const cron::Instant first = kStart + seconds(420) + hours(1);
  restarted->Set(first);
  second_->graph->scheduler->WaitDispatched(first);
  const auto backups = Backups("A", 1);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(Creator(json::TextAt(backups[0], "id")), kRoot);
  EXPECT_GE(log.Count("DEBUG", "执行周期备份任务[A @every 1h]完成！"), 1);
}

// Two instances on one database and one Redis both hold the plan and each fires once in
// the hour: one backup is made.
TEST_P(BackupCycleTest, TwoInstancesBackUpOncePerFiring) {
  const std::string plan = NewPlan("两实例", R"({"count":1,"unit":"h"})");
  backup::cycle::BackupCycle& second = Restart(clock_);
  second.InitBackupCycleJob();
  clock_->Set(kStart + seconds(420));
  ASSERT_TRUE(Held(second, project_, plan));
  RunTo(*clock_, kStart + hours(1) + seconds(420), Plans(), plan, 1);
  RunTo(*clock_, kStart + hours(1) + seconds(420), second, plan, 1);
  EXPECT_EQ(Backups("两实例", 1).size(), 1u);
  RunTo(*clock_, kStart + hours(2) + seconds(420), Plans(), plan, 2);
  RunTo(*clock_, kStart + hours(2) + seconds(420), second, plan, 2);
  EXPECT_EQ(Backups("两实例", 2).size(), 2u) << "one more for the next hour";
}

// Every instance holds every plan: a plan disabled, enabled again or deleted through one
// instance is followed on the other through the plans' change notices; a delete whose
// notice did not come is found by the firing, which backs up nothing.
TEST_P(BackupCycleTest, APlanWrittenThroughOneInstanceIsFollowedByTheOther) {
  std::string redis_address;
  REQUIRE_SERVER(redis_address, "CORE_TEST_REDIS");
  settings::Redis redis;
  redis.addrs = {redis_address};
  backup::cycle::BackupCycle& second = Restart(clock_);
  const auto projects = std::make_shared<OneProject>(project_);
  const std::shared_ptr<auth::MirrorFeed> follow_first =
      app::FollowPlanNotices(redis, nullptr, graph_->Use<backup::cycle::BackupCycle>(), projects);
  const std::shared_ptr<auth::MirrorFeed> follow_second =
      app::FollowPlanNotices(redis, nullptr, second_->graph->Use<backup::cycle::BackupCycle>(), projects);
  for (int i = 0; i < 6000 && !(follow_first->live() && follow_second->live()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(follow_first->live() && follow_second->live());
  const auto holds = [&](const backup::cycle::BackupCycle& on, const std::string& plan, bool held) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (on.jobs().Holds(project_, plan) != held && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return on.jobs().Holds(project_, plan) == held;
  };

  const std::string plan = NewPlan("跟随", R"({"count":1,"unit":"h"})");
  EXPECT_TRUE(holds(second, plan, true)) << "a plan made through the first";
  auto r = Call("PATCH", "/core/backupCycle/" + plan, R"({"name":"跟随","disable":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(holds(second, plan, false)) << "disabled through the first";
  r = Call("PATCH", "/core/backupCycle/" + plan, R"({"name":"跟随","fileName":"跟随","disable":false,"cycle":{"count":1,"unit":"h"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(holds(second, plan, true)) << "enabled again through the first";
  EXPECT_EQ(Body(Call("GET", "/core/backupCycle/" + plan, "")).as_object().count("disable"), 0u) << "stored enabled";
  second.Delete(c_, project_, plan);
  EXPECT_TRUE(holds(Plans(), plan, false)) << "deleted through the second";

  // The second hears no more; a plan deleted through the first still fires there and
  // backs up nothing.
  const std::string gone = NewPlan("已删", R"({"count":1,"unit":"h"})");
  ASSERT_TRUE(holds(second, gone, true));
  follow_second->Stop();
  ASSERT_EQ(Call("DELETE", "/core/backupCycle/" + gone, "").status, 200);
  ASSERT_TRUE(second.jobs().Holds(project_, gone));
  clock_->Set(kStart + hours(1));
  for (auto& s : schedulers_) s->WaitDispatched(kStart + hours(1));
  EXPECT_TRUE(holds(second, gone, false)) << "the firing found the plan deleted";
  EXPECT_TRUE(Backups("已删", 0).empty());
  follow_first->Stop();
}

// One plan id in two projects: two plans with two jobs; deleting one leaves the other.
TEST_P(BackupCycleTest, TwoProjectsHoldOnePlanId) {
  const std::string other = project_ + "b";
  client_->CreateDB(other);
  const std::string id = crypto::NewObjectID();
  const json::object plan{{"id", id}, {"name", "同号"}, {"fileName", "f"}, {"cycle", json::Parse(R"({"count":1,"unit":"h"})")}};
  const backup::logic::Caller caller{"adm", "127.0.0.1"};
  Plans().Create(c_, project_, caller, plan);
  Plans().Create(c_, other, caller, plan);
  EXPECT_TRUE(Plans().jobs().Holds(project_, id));
  EXPECT_TRUE(Plans().jobs().Holds(other, id));
  Plans().Delete(c_, other, id);
  EXPECT_TRUE(Plans().jobs().Holds(project_, id));
  EXPECT_FALSE(Plans().jobs().Holds(other, id));
  EXPECT_EQ(json::TextAt(Plans().Get(c_, project_, id), "name"), "同号");
  EXPECT_TRUE(Plans().Get(c_, other, id).empty());
  client_->DropDB(other);
}

// A restore that brings back the plans replaces the project's jobs by those of the plans as
// restored: a plan deleted since the backup gets its job back, a changed one its old
// interval, one created since loses its job with its row.
TEST_P(BackupCycleTest, ARestoreReschedulesTheRestoredPlans) {
  const std::string kept = NewPlan("保留", R"({"count":2,"unit":"h"})");
  const std::string changed = NewPlan("改过", R"({"count":5,"unit":"h"})");
  const std::string deleted = NewPlan("删掉", R"({"count":1,"unit":"d"})");
  // Waits for the job `id` of the route named to end and answers its status.
  auto job = [&](const std::string& kind, const json::object& query) {
    auto r = Call("GET", "/core/backup/" + kind + "?query=" + http::QueryEscape(json::Marshal(query)), "");
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string id = json::TextAt(Body(r).as_object(), "id");
    Plans().WaitIdle();
    return json::TextAt(Body(Call("GET", "/core/backup/" + id, "")).as_object(), "status") + ":" + id;
  };
  const std::string exported = job("export", json::object{{"name", "plans"}, {"item", json::object{}}});
  ASSERT_EQ(exported.substr(0, 8), "succeed:") << exported;
  const std::string backup = exported.substr(8);

  EXPECT_EQ(Call("DELETE", "/core/backupCycle/" + deleted, "").status, 200);
  EXPECT_EQ(Call("PATCH", "/core/backupCycle/" + changed, R"({"name":"改过","fileName":"f","cycle":{"count":7,"unit":"h"}})").status,
            200);
  const std::string added = NewPlan("新建", R"({"count":3,"unit":"h"})");
  ASSERT_FALSE(Plans().jobs().Holds(project_, deleted));
  ASSERT_EQ(Plans().jobs().StatusOf(project_, changed)->next_run, kStart + hours(7));

  const std::string restored = job("import", json::object{{"id", backup},
                                                          {"name", "r"},
                                                          {"moduleRules", json::object{{"backupCycle", 3}}}});
  ASSERT_EQ(restored.substr(0, 8), "succeed:") << restored;
  struct Expected {
    const std::string& plan;
    std::optional<cron::Instant> next;  // none: no job
  } expected[] = {{kept, kStart + hours(2)}, {changed, kStart + hours(5)}, {deleted, kStart + hours(24)}, {added, {}}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.plan);
    const auto status = Plans().jobs().StatusOf(project_, e.plan);
    ASSERT_EQ(status.has_value(), e.next.has_value());
    if (status) {
      EXPECT_EQ(status->next_run, *e.next);
    }
  }
  // The restored jobs run as root, the identity of jobs the service adds itself (the plan
  // was stored by "adm").
  RunTo(*clock_, kStart + hours(2), Plans(), kept, 1);
  const std::vector<json::object> runs = Backups("保留", 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Creator(json::TextAt(runs[0], "id")), kRoot);
}

// The start-up ends the backup jobs a stopped process left "running"/"ongoing", those whose
// project slot lease no instance holds: "fail", or "finish" for a task whose record had
// succeeded; a job another instance runs (it holds the lease), finished records and other
// kinds' tasks stay as they are.
TEST_P(BackupCycleTest, StartUpEndsTheJobsAStoppedProcessLeft) {
  struct Row {
    const char* id;
    const char* status;  // of the backup record ("" none)
    const char* type;    // of the task
    const char* record_after;
    const char* task_after;
  } rows[] = {
      {"killedexport", "running", "备份数据", "fail", "fail"},
      {"killedimport", "running", "还原数据", "fail", "fail"},
      {"runselsewhere", "running", "备份数据", "running", "ongoing"},
      {"finishedexport", "succeed", "备份数据", "succeed", "finish"},  // stopped before its task
      {"otherkind", "", "归档数据", "", "ongoing"},
  };
  for (const Row& r : rows) {
    if (*r.status) {
      backup::store::Records(client_, entity::BackupSchema())
          .Create(c_, project_, json::object{{"id", r.id}, {"name", r.id}, {"status", r.status}, {"type", "export"}});
    }
    backup::store::Records(client_, entity::TaskManagerSchema())
        .Create(c_, project_, json::object{{"id", r.id}, {"mark", r.id}, {"type", r.type}, {"status", "ongoing"},
                                           {"progress", 0.3}});
  }
  // Another instance runs "runselsewhere": it holds the project's slot lease.
  const std::string lease = "{" + project_ + "}:backup:slot";
  graph_->redis->Set(lease, "another-instance/runselsewhere", std::chrono::minutes(5));
  auto record = [&](const std::string& id) {
    return json::TextAt(Body(Call("GET", "/core/backup/" + id, "")).as_object(), "status");
  };
  auto task = [&](const std::string& id) { return Body(Call("GET", "/core/taskmanager/" + id, "")).as_object(); };

  Plans().InitBackupCycleJob();
  // The project's task marks the records first, then the tasks: wait for the last.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (json::TextAt(task("killedimport"), "status") == "ongoing" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    if (*r.status) {
      EXPECT_EQ(record(r.id), r.record_after);
    }
    const json::object t = task(r.id);
    EXPECT_EQ(json::TextAt(t, "status"), r.task_after);
  }
  const json::object ended = Body(Call("GET", "/core/backup/killedexport", "")).as_object();
  EXPECT_EQ(json::TextAt(ended, "log"), backup::logic::kAbandoned);
  const json::object content = task("killedexport").at("content").as_object();
  EXPECT_EQ(json::TextAt(content, "error"), backup::logic::kAbandoned);
  graph_->redis->Del({lease});
}

DB_INSTANTIATE_ON_EVERY_ENGINE(BackupCycleTest);

}  // namespace
