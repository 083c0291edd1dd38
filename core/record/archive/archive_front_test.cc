// The archive and clean settings, the one-time runs and the restore through their routes,
// on every engine with the record reads and writes of the service; the daily jobs' choice
// of settings and cut-offs as a table.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/auth/logic.h"
#include "core/frame/module/projects.h"
#include "core/model/reads.h"
#include "core/oplog/face/writer.h"
#include "core/permission/logic.h"
#include "core/record/query/logic.h"
#include "core/record/write/logic.h"
#include "core/app/testing/record_write_front_test_support.h"
#include "core/record/archive/logic_impl.h"
#include "lib/cron/scheduler.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/http/query_escape.h"
#include "lib/redis/client.h"
#include "lib/util/time_text.h"

namespace {

using record::write::testing::FrontTest;

// Set for the process that a test starts and kills while it moves records.
constexpr const char* kKilledMoveEnv = "CORE_ARCHIVE_KILLED_MOVE";

// Each user views and changes only the records he created.
constexpr const char* kMeters = R"({"id":"meters","title":"Meters","schema":{"properties":{
    "name":{"type":"string","title":"名称"},"code":{"type":"string","title":"编码"}}},
    "permission":{"view":{"permissionLimit":["self"]},"edit":{"permissionLimit":["self"]}}})";

// The projects of the deployment: the test's own, after `failures` failed reads.
class OneProject : public frame::Projects {
 public:
  // The failure count is how many List calls throw before one succeeds. With 2, the first and
  // second calls throw and the third returns the project.
  explicit OneProject(std::string id, int failures = 0) : id_(std::move(id)), failures_(failures) {}
  std::vector<json::object> List(const ctx::Context&) const override {
    // The counter also drops on calls that succeed, so after the planned failures it stays at zero
    // or below and List keeps answering.
    if (failures_-- > 0) throw std::runtime_error("项目服务不可用");
    return {json::object{{"id", id_}}};
  }

 private:
  std::string id_;
  // List is const yet has to count its calls, hence mutable; atomic because the archive logic may
  // call it from a thread other than the test's.
  mutable std::atomic<int> failures_;
};

// Drives the archive routes through HTTP and then reads the tables directly to see what a run did.
// Tests that need their own clock, batch size or project list build a second logic object with
// Instance and must wait for it and close it themselves.
class ArchiveTest : public FrontTest {
 protected:
  void AddModules(std::set<std::string>& used) override { used.insert("表记录归档"); }
  // The caller kinds of the routes are under test here.
  std::shared_ptr<const frame::AccessCheck> AccessCheck() override {
    return auth::NewAccessCheck({tokens_, kRoot, client_});
  }
  void SetUp() override {
    FrontTest::SetUp();
    // The base set-up can return without a client; the model, the user and the logic below all
    // need one.
    if (!client_) return;
    SaveModel(json::Parse(kMeters).as_object());
    SaveUser("u1");
    // Instant waits on this object, so it has to be the same one the routes hand their runs to.
    runs_ = graph_->Use<record::archive::logic::TableData>();
  }

  static json::value Body(const http_test::Reply& r) { return json::Parse(r.body); }
  // Joins the ids in the order Rows returns them, for example "a,b,c"; a table without rows gives
  // an empty string. The expectations compare the whole text, so an extra or a missing record both
  // show up.
  std::string Ids(const std::string& table) {
    std::vector<std::string> ids;
    for (const auto& row : Rows(table)) ids.emplace_back(row.at("id").as_string());
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
  }
  // Per-asset rows point at their record through tableData, so this counts the rows belonging to
  // one record id in either the live or the archive asset table.
  size_t AssetsOf(const std::string& table, const std::string& record) {
    return Rows(table, {{"tableData", record}}).size();
  }
  // The filter is passed as JSON text, wrapped into a query option and escaped for the URL. The
  // route's answer does not mean the run has ended, so WaitIdle comes before the return and
  // callers can look at the tables at once.
  http_test::Reply Instant(const std::string& path, const std::string& filter, const std::string& user = kRoot) {
    auto r = Call("GET", path + "?query=" + http::QueryEscape(R"({"filter":)" + filter + "}"), "", user);
    runs_->WaitIdle();
    return r;
  }
  // Creates a, b and c with the names na, nb and nc. A failing ASSERT leaves this helper but not
  // the calling test, which then goes on with fewer records.
  void SeedRecords() {
    for (const char* id : {"a", "b", "c"}) {
      ASSERT_EQ(Call("POST", "/core/t/meters/d", std::string(R"({"id":")") + id + R"(","name":"n)" + id + R"("})").status,
                200);
    }
  }


  // Another instance of the archive logic on the same database and Redis.
  std::shared_ptr<record::archive::logic::TableData> Instance(std::shared_ptr<cron::Scheduler> scheduler,
                                                              util::timex::Clock clock, size_t batch = 1000,
                                                              int project_failures = 0) {
    // Settings, moves and the lease store point at the same database and Redis as the service, so
    // two instances really compete. Only the project list, clock, scheduler, batch size and retry
    // pause differ from test to test.
    record::archive::logic::Deps d;
    d.db = client_;
    d.archive_settings = std::make_shared<const record::archive::store::Settings>(client_,
                                                                                  entity::ArchiveTableDataSettingSchema());
    d.clean_settings =
        std::make_shared<const record::archive::store::Settings>(client_, entity::DeleteTableDataSettingSchema());
    d.moves = std::make_shared<const record::archive::store::Moves>(client_, layouts_);
    d.models = graph_->Use<model::store::Reads>();
    d.records = graph_->Use<record::query::logic::Records>();
    d.writes = graph_->Use<record::write::logic::Records>();
    d.permissions = graph_->Use<permission::logic::TableData>();
    d.audit = graph_->Find<oplog::logic::AuditLog>();
    d.redis = graph_->redis;
    // Limits the daily jobs to this test's project, which keeps them away from other projects'
    // data on a shared server.
    d.projects = std::make_shared<OneProject>(project_, project_failures);
    // A short pause keeps the retry test quick: two failed project reads cost about 0.4 seconds.
    d.retry_after = std::chrono::milliseconds(200);
    d.root_user = kRoot;
    d.clock = std::move(clock);
    d.scheduler = std::move(scheduler);
    d.batch = batch;
    return std::make_shared<record::archive::logic::TableData>(std::move(d));
  }

  // The day's firing of the test's own project, as an earlier run may have left it.
  void ForgetDailyFiring(const std::string& job, util::timex::Instant day) {
    // The key holds the local date without zero padding, so 5 April 2026 ends in 2026-4-5. It must
    // be spelled exactly as the logic spells it, otherwise the old marks stay and the day counts
    // as already done. Both the done mark and the lease are removed, since either may be left
    // over.
    const util::timex::Civil at = util::timex::Time(day, util::timex::Zone::Local()).Fields();
    const std::string key = "tabledata:" + job + ":" + project_ + ":" + std::to_string(at.year) + "-" +
                            std::to_string(at.month) + "-" + std::to_string(at.day);
    graph_->redis->Del({key + ":done", key + ":lease"});
  }

  std::shared_ptr<record::archive::logic::TableData> runs_;
};

TEST_P(ArchiveTest, SettingsKeepTheirNamesDayCountsAndWriters) {
  // Archive and clean settings share the same route behaviour, so one body checks both; the
  // setting created here is the one the cases below try to duplicate, change and delete.
  for (const char* group : {"/core/tabledataarchive", "/core/tabledataclean"}) {
    SCOPED_TRACE(group);
    const std::string base = group;
    auto created = Call("POST", base, R"({"name":"每日","table":"meters","interval":30,"query":{"code":"x"}})");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id(Body(created).as_object().at("InsertedID").as_string());
    struct Case {
      std::string method, path, body, user;
      long status;
      int64_t code;
    };
    // The cases run in order against that one setting. Reusing its name in a POST is refused,
    // while a PATCH that sends the setting its own name passes. Changing or reading an unknown id
    // still answers 200, and u1 may read but not write.
    const std::vector<Case> cases = {
        {"POST", base, R"({"name":"每日","table":"meters","interval":1})", kRoot, 400, 120010003},
        {"POST", base, R"({"name":"  ","interval":1})", kRoot, 400, 120010002},
        {"POST", base, R"({"interval":1})", kRoot, 400, 120010002},
        {"POST", base, R"({"name":"零","interval":0,"duration":3})", kRoot, 400, 400},
        {"POST", base, R"({"name":"负","interval":-2})", kRoot, 400, 400},
        {"POST", base, R"({"name":"他人","interval":1})", "u1", 401, 0},
        {"PATCH", base + "/" + id, R"({"interval":5})", "u1", 401, 0},
        {"DELETE", base + "/" + id, "", "u1", 401, 0},
        {"PATCH", base + "/" + id, R"({"name":"每日","interval":7})", kRoot, 200, 0},
        {"PATCH", base + "/none", R"({"interval":2})", kRoot, 200, 0},
        {"GET", base + "/none", "", "u1", 200, 0},
    };
    // Duration is tested on the clean group alone, where a negative value must be refused even
    // though the interval is valid.
    if (base == "/core/tabledataclean") {
      auto r = Call("POST", base, R"({"name":"负","interval":2,"duration":-1})");
      EXPECT_EQ(r.status, 400) << r.body;
    }
    for (const Case& k : cases) {
      SCOPED_TRACE(k.method + " " + k.path + " " + k.body + " " + k.user);
      auto r = Call(k.method, k.path, k.body, k.user);
      EXPECT_EQ(r.status, k.status) << r.body;
      // A code of 0 in the table means that the body's code is not compared.
      if (k.code != 0) {
        EXPECT_EQ(CodeIn(r), k.code) << r.body;
      }
    }
    // Interval 7 shows that the root user's PATCH took effect and u1's refused 5 did not. The
    // query was in neither PATCH body, so finding it unchanged shows that a partial update keeps
    // the other fields.
    auto one = Body(Call("GET", base + "/" + id, "", "u1")).as_object();
    EXPECT_EQ(one.at("interval").to_number<int64_t>(), 7);
    EXPECT_EQ(json::Marshal(one.at("query")), R"({"code":"x"})");
    auto listed = Call("GET", base + "?query=" + http::QueryEscape(R"({"withCount":true})"), "", "u1");
    // A count of 1 proves that the refused creates stored nothing and that the PATCH on the
    // unknown id did not insert a setting.
    EXPECT_EQ(listed.Header("count"), "1");
    EXPECT_EQ(json::Marshal(Body(listed)), R"([{"id":")" + id + R"("}])") << "without a projection only ids";
    EXPECT_EQ(Call("DELETE", base + "/" + id, "").status, 200);
    // Deleting an id that is already gone answers 200 as well, so a repeated request is harmless
    // to the caller.
    EXPECT_EQ(Call("DELETE", base + "/" + id, "").status, 200);
  }
}

TEST_P(ArchiveTest, ArchiveMovesRecordsAndTheRestoreBringsOneBack) {
  SeedRecords();
  auto r = Instant("/core/tabledataarchive/instantArchive", R"({"table":"meters","name":{"$in":["na","nb"]}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"("归档表记录归档数据指令下发成功")");
  EXPECT_EQ(Ids("meters"), "c");
  EXPECT_EQ(Ids("meters_@archive"), "a,b");
  // The per-asset row has to travel with its record; a run that moved the record alone would leave
  // the 1 and the 0 swapped here.
  EXPECT_EQ(AssetsOf("table_record_archive", "a"), 1u);
  EXPECT_EQ(AssetsOf("table_record", "a"), 0u);
  const auto entries = Rows("log", {{"type", "表记录归档"}});
  // One run writes one log entry with the total, here 2 for a and b, and not one entry per record.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(std::string(entries.front().at("diff").as_string()).find("一次性归档表记录2条"), std::string::npos);

  auto archived = Call("GET", "/core/t/meters/d?archive=true", "");
  ASSERT_EQ(archived.status, 200) << archived.body;
  EXPECT_EQ(Body(archived).as_array().size(), 2u);

  // The restore: its checks, then one record with its per-asset row.
  struct Case {
    std::string body, user;
    long status;
    int64_t code;
  };
  // Order matters: the refused calls come first and must leave "a" archived, so that the sixth
  // case can restore it. The seventh repeats that request and gets the same code as the unknown id
  // "zz", because the archive no longer holds "a". A null id counts as a missing one.
  const std::vector<Case> cases = {
      {R"({"id":"a"})", kRoot, 400, 120150001},
      {R"({"tableId":"meters"})", kRoot, 400, 120150002},
      {R"({"tableId":"meters","id":null})", kRoot, 400, 120150002},
      {R"({"tableId":"meters","id":"zz"})", kRoot, 400, 100030002},
      {R"({"tableId":"meters","id":"a"})", "", 401, 0},
      {R"({"tableId":"meters","id":"a"})", kRoot, 200, 0},
      {R"({"tableId":"meters","id":"a"})", kRoot, 400, 100030002},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body + " " + k.user);
    // An empty user stands for a request without a token; it bypasses Call and sends the project
    // header alone.
    auto restored = k.user.empty() ? http_test::Fetch("POST", http_->Url("/core/tabledataarchive/restore"),
                                                      http_test::Options{{"x-request-project: " + project_}, k.body})
                                   : Call("POST", "/core/tabledataarchive/restore", k.body, k.user);
    EXPECT_EQ(restored.status, k.status) << restored.body;
    if (k.code != 0) {
      EXPECT_EQ(CodeIn(restored), k.code) << restored.body;
    }
  }
  EXPECT_EQ(Ids("meters"), "a,c");
  EXPECT_EQ(Ids("meters_@archive"), "b");
  EXPECT_EQ(AssetsOf("table_record", "a"), 1u);
  EXPECT_EQ(AssetsOf("table_record_archive", "a"), 0u);
}

TEST_P(ArchiveTest, CleanDeletesBothSidesWithOneEntryCountingBoth) {
  SeedRecords();
  Instant("/core/tabledataarchive/instantArchive", R"({"table":"meters","name":"na"})");
  ASSERT_EQ(Ids("meters_@archive"), "a");
  // hasArchive is sent as the text "true" on purpose. The run then treats it as not set and cleans
  // the live table alone.
  auto kept = Instant("/core/tabledataclean/instantDelete", R"({"table":"meters","hasArchive":"true","name":"nb"})");
  EXPECT_EQ(kept.body, R"("归档表记录清除数据指令下发成功")");
  EXPECT_EQ(Ids("meters"), "c") << "the live record goes";
  EXPECT_EQ(Ids("meters_@archive"), "a") << "only a boolean cleans the archive copy";

  Call("POST", "/core/t/meters/d", R"({"id":"d","name":"nd"})");
  // "retained" with 30 days keeps every record written today.
  Instant("/core/tabledataclean/instantDelete", R"({"table":"meters","actionType":"retained","duration":"30"})");
  // The record "d" was added to give the retained run something fresh to spare; the duration also
  // arrives as text, "30", and is still read as a number of days.
  EXPECT_EQ(Ids("meters"), "c,d");
  Instant("/core/tabledataclean/instantDelete", R"({"table":"meters","hasArchive":true})");
  EXPECT_EQ(Ids("meters"), "");
  EXPECT_EQ(Ids("meters_@archive"), "");
  const auto entries = Rows("log", {{"type", "表记录清除"}});
  // Three clean runs leave two entries: the first deleted "b", the retained run deleted nothing
  // and wrote nothing, and the last deleted c and d live plus a from the archive, which makes the
  // 3 looked for below.
  ASSERT_EQ(entries.size(), 2u);
  bool counted_both = false;
  for (const auto& e : entries) {
    // The order of the log rows is not relied on, so the entries are searched for the total.
    counted_both |= std::string(e.at("diff").as_string()).find("一次性清除表记录3条") != std::string::npos;
  }
  EXPECT_TRUE(counted_both);
}

TEST_P(ArchiveTest, RunsActWithinTheCallersScope) {
  SeedRecords();
  ASSERT_EQ(Call("POST", "/core/t/meters/d", R"({"id":"mine","name":"nm"})", "u1").status, 200);
  // The seeded records are the root user's; u1 may change only his own.
  Instant("/core/tabledataarchive/instantArchive", R"({"table":"meters"})", "u1");
  EXPECT_EQ(Ids("meters"), "a,b,c");
  EXPECT_EQ(Ids("meters_@archive"), "mine");
  Instant("/core/tabledataclean/instantDelete", R"({"table":"meters","hasArchive":true})", "u1");
  EXPECT_EQ(Ids("meters"), "a,b,c");
  auto anonymous = http_test::Fetch("GET", http_->Url("/core/tabledataarchive/instantArchive"),
                                    http_test::Options{{"x-request-project: " + project_}});
  EXPECT_EQ(anonymous.status, 401) << anonymous.body;
}


// Two instances on one database and one Redis fire the daily archive at the same midnight:
// the records are archived once, with one entry. The job itself fires on the scheduler.
TEST_P(ArchiveTest, DailyArchiveRunsOnceAcrossInstances) {
  SeedRecords();
  ASSERT_EQ(Call("POST", "/core/tabledataarchive", R"({"name":"每日","table":"meters","interval":1})").status, 200);
  ASSERT_EQ(Call("POST", "/core/tabledataarchive", R"({"name":"停用","table":"meters","interval":1,"disable":true})").status,
            200);
  // The clock is set two days ahead so that records written by this test are already past the
  // cut-off of an interval of 1. The disabled setting on the same table must add neither a move
  // nor an entry.
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(2);
  // Starts one second before the day, so advancing by one second makes the cron expression due.
  auto clock = std::make_shared<cron::ManualClock>(util::timex::Instant(day) - std::chrono::seconds(1));
  // The lease of the day is the test's own project's; one left by an earlier run goes.
  ForgetDailyFiring("archive", util::timex::Instant(day));
  auto scheduler = std::make_shared<cron::Scheduler>(clock);
  const util::timex::Clock now = [clock] { return clock->Now(); };
  // The second instance gets a scheduler that is not started. It acts only through the direct
  // ArchiveTask call below, which makes the order of the two runs certain.
  auto first = Instance(scheduler, now), second = Instance(std::make_shared<cron::Scheduler>(clock), now);
  first->ArchiveTableData("0 0 0 * * ?");
  scheduler->Start();
  clock->Advance(std::chrono::seconds(1));
  // Returning from here means that the firing was handed out, not that the records have moved,
  // hence the polling for the log entry that follows. The limit uses the real steady clock because
  // the manual one stands still.
  scheduler->WaitDispatched(clock->Now());
  // The first instance's firing has started; its run ends with the entry.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Rows("log", {{"type", "表记录归档"}}).empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  first->WaitIdle();
  // A record written since stays: the second instance finds the day's lease taken.
  ASSERT_EQ(Call("POST", "/core/t/meters/d", R"({"id":"d","name":"nd"})").status, 200);
  // "d" is as old as the archived records by the manual clock, so a second run that ignored the
  // lease would move it and write a second entry.
  second->ArchiveTask();
  second->WaitIdle();
  scheduler->Stop();
  EXPECT_EQ(Ids("meters_@archive"), "a,b,c");
  EXPECT_EQ(Ids("meters"), "d");
  EXPECT_EQ(Rows("log", {{"type", "表记录归档"}}).size(), 1u);
  first->Close();
  second->Close();
}

// A batch that fails rolls back alone: every record stands in exactly one of the record
// table and the archive copy, and the next run completes the move.
TEST_P(ArchiveTest, AFailedBatchLosesAndDuplicatesNothing) {
  SeedRecords();
  // With a batch of 1 each record is its own transaction, so a failure at "b" can be told apart
  // from the finished move of "a". No scheduler is needed, since the runs are started by hand.
  auto runs = Instance(nullptr, util::timex::SystemNow, /*batch=*/1);
  record::archive::logic::Run none{project_, kRoot, "127.0.0.1", {}};
  // No record is named "none", but the run still creates meters_@archive, which the stray row
  // needs to exist.
  none.query.filter = json::object{{"table", "meters"}, {"name", "none"}};
  runs->InstantArchive(none);  // makes the archive copy, moves nothing
  runs->WaitIdle();
  // A stray copy of "b" makes the batch of "b" fail at its insert.
  std::vector<db::Record> stray{{entity::Row(), nullptr}};
  stray.front().row.Set("id", std::string("b"));
  client_->Create(c_, project_, "meters_@archive", &stray);
  record::archive::logic::Run run{project_, kRoot, "127.0.0.1", {}};
  run.query.filter = json::object{{"table", "meters"}};
  runs->InstantArchive(run);
  runs->WaitIdle();
  // Traced: "a" moves and commits, "b" meets the stray id and rolls back, and the run stops before
  // "c". That leaves b and c live, and a with the stray b in the archive.
  EXPECT_EQ(Ids("meters"), "b,c");
  EXPECT_EQ(Ids("meters_@archive"), "a,b") << "the stray copy and the first batch";
  // The asset row of "b" is still on the live side, so the rollback covers both tables and not
  // just the record.
  EXPECT_EQ(AssetsOf("table_record", "b"), 1u);
  EXPECT_EQ(AssetsOf("table_record_archive", "b"), 0u);
  const auto entries = Rows("log", {{"type", "表记录归档"}});
  ASSERT_EQ(entries.size(), 1u) << "written for what was moved before the failure";
  EXPECT_NE(std::string(entries.front().at("diff").as_string()).find("归档表记录1条"), std::string::npos);

  db::QueryOption stray_only;
  stray_only.filter = json::object{{"id", "b"}};
  // With the stray row gone the same filter finds b and c, the records still live, and finishes
  // the move without touching "a" again.
  client_->DeleteFilter(c_, project_, "meters_@archive", stray_only);
  runs->InstantArchive(run);
  runs->WaitIdle();
  EXPECT_EQ(Ids("meters"), "");
  EXPECT_EQ(Ids("meters_@archive"), "a,b,c");
  EXPECT_EQ(AssetsOf("table_record_archive", "b"), 1u);
  runs->Close();
}

// A project list that cannot be read is read again after the pause, and the day's run goes on.
TEST_P(ArchiveTest, AFailedProjectListIsTriedAgain) {
  SeedRecords();
  ASSERT_EQ(Call("POST", "/core/tabledataarchive", R"({"name":"每日","table":"meters","interval":1})").status, 200);
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(3);
  // The clock is fixed three days ahead, which makes today's records due. The project list fails
  // twice, so the run succeeds on its third read, within one ArchiveTask call.
  auto runs = Instance(nullptr, [day] { return util::timex::Instant(day); }, 1000, /*project_failures=*/2);
  ForgetDailyFiring("archive", util::timex::Instant(day));
  runs->ArchiveTask();
  runs->WaitIdle();
  EXPECT_EQ(Ids("meters_@archive"), "a,b,c");
  runs->Close();
}

// A process killed while it moves records (its own, started from this test binary) leaves
// each record and its per-asset row on one side, and a later run moves the rest.
TEST_P(ArchiveTest, AKilledMoveLeavesEachRecordOnOneSide) {
  constexpr int kRecords = 2000;
  const json::object model = json::Parse(kMeters).as_object();
  graph_->Use<record::archive::logic::TableData>();
  // The archive tables must exist before the child starts, because the loop below reads
  // meters_@archive straight away.
  record::archive::store::Moves(client_, layouts_).PrepareArchive(c_, project_, model);
  const auto records = layouts_->RecordLayout(project_, model);
  const auto assets = layouts_->AssetLayout(project_, model);
  std::vector<db::Record> rows, asset_rows;
  for (int i = 0; i < kRecords; ++i) {
    // Ids run from m10000 to m11999. Their equal width makes text order match number order, which
    // is the order the child moves them in.
    const std::string id = "m" + std::to_string(10000 + i);
    entity::Row r;
    r.Set("id", id);
    r.Set("name", "n" + id);
    rows.push_back({std::move(r), records.get()});
    entity::Row a;
    a.Set("id", "a" + id);
    a.Set("name", "n" + id);
    a.Set("tableInfo", std::string("meters"));
    a.Set("tableData", id);
    asset_rows.push_back({std::move(a), assets.get()});
  }
  // Written directly through the client, as 2000 requests would be slow; this is why the asset
  // rows have to be built by hand and linked through tableData.
  client_->Create(c_, project_, "meters", &rows);
  client_->Create(c_, project_, "table_record", &asset_rows);

  // The child splits this text at the first two bars, so neither the database type nor the path
  // may contain one.
  const std::string target = settings_.db_type + "|" + settings_.sqlite3.path + "|" + project_;
  ::setenv(kKilledMoveEnv, target.c_str(), 1);
  // On Linux this path names the running binary, so the child is the same test program. The filter
  // is a fallback: without the variable the child would run one small test and exit normally,
  // which the signal check below reports.
  char exe[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=DailyJobs.SettingsDueAndTheirCutOffs";
  char* argv[] = {exe, filter, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe, nullptr, nullptr, argv, environ), 0);
  ::unsetenv(kKilledMoveEnv);
  // Killed once some records moved, while it is moving others.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Waiting for 20 of the 2000 records leaves plenty still to move when the kill arrives; the
  // short sleep keeps the parent from noticing too late.
  while (Rows("meters_@archive").size() < 20 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that finished by itself proves nothing about an interrupted move, so the test stops
  // here instead of passing by luck.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the move ended before it was killed";

  const auto ids_of = [&](const std::string& table, const char* key) {
    std::set<std::string> out;
    for (const auto& row : Rows(table)) {
      if (const json::value* id = row.if_contains(key); id && id->is_string()) out.emplace(id->get_string());
    }
    return out;
  };
  // No id may be on both sides, and the two sides together must hold 2000. If 37 were archived,
  // 1963 must be live; a lost record breaks the sum and a copied one breaks the overlap check.
  const auto each_on_one_side = [&](const std::string& live, const std::string& archive, const char* key) {
    const std::set<std::string> here = ids_of(live, key), there = ids_of(archive, key);
    size_t both = 0;
    for (const auto& id : here) both += there.count(id);
    EXPECT_EQ(both, 0u) << live;
    EXPECT_EQ(here.size() + there.size(), static_cast<size_t>(kRecords)) << live;
    return there.size();
  };
  const size_t moved = each_on_one_side("meters", "meters_@archive", "id");
  EXPECT_GT(moved, 0u);
  EXPECT_LT(moved, static_cast<size_t>(kRecords));
  // Equal counts on the asset side show that the kill did not fall between a record and its
  // per-asset row.
  EXPECT_EQ(each_on_one_side("table_record", "table_record_archive", "tableData"), moved)
      << "the per-asset rows moved with their records";

  // The service's own run takes over from the state the child left, with no repair step in
  // between.
  auto r = Instant("/core/tabledataarchive/instantArchive", R"({"table":"meters"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(Rows("meters").empty());
  EXPECT_EQ(Rows("meters_@archive").size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(Rows("table_record_archive").size(), static_cast<size_t>(kRecords));
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ArchiveTest);

// The process AKilledMoveLeavesEachRecordOnOneSide starts: with kKilledMoveEnv set
// ("<db type>|<SQLite path>|<project>"), it moves the records of "meters" one per
// transaction until none is left, then ends, before any test runs.
class KilledMove : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* target = std::getenv(kKilledMoveEnv);
    // In an ordinary run the variable is unset and this environment does nothing.
    if (!target) return;
    const std::string text = target;
    // For "sqlite|/t/x.db|p1" the bars are at 6 and 14: the path is the 7 characters from 7, and
    // the project starts at 15.
    const size_t a = text.find('|'), b = text.find('|', a + 1);
    settings::Gorm s;
    s.db_type = text.substr(0, a);
    s.sqlite3.path = text.substr(a + 1, b - a - 1);
    // Server engines get their connection from environment variables inherited from the parent;
    // the target text carries a path for SQLite alone.
    if (s.db_type == "postgres") s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
    if (s.db_type == "mysql") {
      s.mysql = db::testing::MySQLSettings(std::getenv("CORE_TEST_MYSQL"));
      s.mysql.parameters = "charset=utf8mb4&parseTime=True&loc=Local";
    }
    s.log_level = 1;
    const std::string project = text.substr(b + 1);
    auto client = db::NewClient(s);
    const record::archive::store::Moves moves(client, model::store::NewRecordLayouts(client));
    const json::object model = json::Parse(kMeters).as_object();
    const ctx::Context c;
    for (;;) {
      db::QueryOption first;
      // Takes the lowest remaining id. Moving that record removes it from "meters", so the next
      // query yields the following one; the loop ends only because each move shrinks the table.
      first.filter = json::object{{"id", json::object{{"$ne", ""}}}};
      first.sort = json::object{{"id", 1}};
      first.limit = 1;
      db::Holder h;
      client->FindFilter(c, project, "meters", first, &h);
      if (h.rows.empty()) break;
      moves.Archive(c, project, model, {std::get<std::string>(h.rows.front().Get("id"))});
    }
    // Leaves at once with status 0, skipping the tests and the static destructors. The parent sees
    // a normal exit and not a signal, which is how it recognises a move that ended too early.
    std::_Exit(0);
  }
};
// Initialising this constant registers the environment before RUN_ALL_TESTS, as GoogleTest
// requires. GoogleTest owns the object from then on, so it must not be deleted here.
const ::testing::Environment* const kKilledMoveProcess = ::testing::AddGlobalTestEnvironment(new KilledMove);

// Which settings run on a day and from when, in local time.
TEST(DailyJobs, SettingsDueAndTheirCutOffs) {
  using util::timex::Time;
  const util::timex::Zone local = util::timex::Zone::Local();
  const auto at = [&](int month, int day, int hour = 0) { return Time::Date(2026, month, day, hour, 0, 0, 0, local); };
  struct Case {
    std::string name;
    bool clean;
    std::string setting;
    Time start;
    std::optional<Time> cut;
  };
  // The cut-off counts back from the day's start: 10 April less 30 days is 11 March. For a clean
  // setting with a duration, the interval decides whether the day is due and the duration sets the
  // cut-off, so 14 April gives 15 March and 15 April gives none. Without a duration, or with 0,
  // the interval is the age: 2 March less 3 days is 27 February.
  const std::vector<Case> cases = {
      {"archive 30 on 10 April", false, R"({"interval":30})", at(4, 10), at(3, 11)},
      {"clean 7 with 30 on the 14th", true, R"({"interval":7,"duration":30})", at(4, 14), at(3, 15)},
      {"clean 7 with 30 on the 15th", true, R"({"interval":7,"duration":30})", at(4, 15), std::nullopt},
      {"clean 1 with 30", true, R"({"interval":1,"duration":30})", at(4, 15), at(3, 16)},
      {"clean 3 without duration", true, R"({"interval":3})", at(3, 2), at(2, 27)},
      {"clean 3 with duration 0", true, R"({"interval":3,"duration":0})", at(3, 2), at(2, 27)},
      {"disabled", false, R"({"interval":3,"disable":true})", at(4, 10), std::nullopt},
      {"no interval", true, R"({"duration":3})", at(4, 10), std::nullopt},
      {"interval 0 with duration", true, R"({"interval":0,"duration":3})", at(4, 10), std::nullopt},
      {"negative interval", false, R"({"interval":-3})", at(4, 10), std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const json::object setting = json::Parse(k.setting).as_object();
    const std::optional<Time> cut =
        k.clean ? record::archive::logic::CleanCutOff(setting, k.start) : record::archive::logic::ArchiveCutOff(setting, k.start);
    // Stops the test on a mismatch, because the comparison below reads the expected value without
    // checking it again.
    ASSERT_EQ(cut.has_value(), k.cut.has_value());
    if (cut) {
      EXPECT_EQ(util::timex::FormatRFC3339(*cut), util::timex::FormatRFC3339(*k.cut));
    }
  }
  // A setting's own query replaces the age condition and may name another model.
  const json::object own = json::Parse(R"({"table":"meters","query":{"createTime_default":{"$lt":"x"},"table":"other"}})")
                               .as_object();
  EXPECT_EQ(json::Marshal(record::archive::logic::DailyFilter(own, at(4, 10))),
            R"({"createTime_default":{"$lt":"x"},"table":"other"})");
}

}  // namespace
