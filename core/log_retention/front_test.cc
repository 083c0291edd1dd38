// Log retention through the service's own modules on loopback HTTP, over each engine and
// a real Redis: the plans of both groups with their refusals and rights, the one-time
// runs checked by the rows they leave, the archive's pages, and the archived log searched,
// read, restored and deleted by readers of each kind.
#include <gtest/gtest.h>

#include <set>

#include "core/app/front_test_fixture.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "lib/cache/login_info.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/testing/http_client.h"
#include "lib/util/scoped_local_zone.h"

namespace log_retention {
namespace {

using namespace std::chrono;

// Drives the served modules over HTTP and then reads the tables through client_ directly, so that
// what a route answers and what it leaves stored are checked apart. The jobs held in memory are
// reached through Logic().
class RetentionFrontTest : public app::testing::FrontTest<> {
 protected:
  // The base set-up has to run first, since client_ is tested right after it. Without a database
  // client or Redis the rest is left out, and no module is served.
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::LogSchema()});
    Serve({"路由", "设置", "请求检查", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户", "角色", "数据权限",
           "操作日志", "日志管理"});
    // Only adm is a super user; bob, cat and dan are plain ones, and root is not stored here at
    // all. Each password starts with "hash-", the text a later test searches for in answers to
    // prove that no password gets out.
    SaveDocs(entity::UserSchema(), {R"({"id":"adm","name":"adm","isSuper":true,"password":"hash-adm"})",
                                    R"({"id":"bob","name":"bob","password":"hash-bob"})",
                                    R"({"id":"cat","name":"cat","password":"hash-cat"})",
                                    R"({"id":"dan","name":"dan","password":"hash-dan"})"});
  }
  void TearDown() override {
    // Logins cached by a test are removed before the base fixture is torn down. The pointer is
    // tested because SetUp may have returned before Redis was connected.
    if (redis_) redis_->Del({project_ + ":loginInfo"});
    FrontTest::TearDown();
  }

  http_test::Reply As(const std::string& user, const std::string& method, const std::string& path,
                      std::string body = "") {
    return Call(method, path, std::move(body), user);
  }
  static std::string Query(std::string_view option) { return http_test::QueryParam(std::string(option)); }

  logic::CycleLogic& Logic() {
    // The graph offers the logic by its interface, while the tests call the implementation. A cast
    // to a reference throws std::bad_cast if another class is behind it, where a pointer cast
    // would give null.
    return dynamic_cast<logic::CycleLogic&>(*served_->graph->Use<logic::Cycle>());
  }
  // The stored plans as (name, task type, cycle) texts.
  std::multiset<std::string> Plans() {
    db::Holder h{{}, &entity::CycleConfig().Table()};
    client_->FindFilter(c_, project_, "cron", {}, &h);
    // A multiset keeps duplicates, so a plan stored twice by mistake shows as two equal texts,
    // such as 同名/cycle/3 twice. Plans of both groups come from the one table "cron", told apart by
    // the task type.
    std::multiset<std::string> out;
    for (const auto& r : h.rows) {
      const plan::CycleConfigSchema p = plan::CycleConfigSchema::FromEntity(r);
      out.insert(p.name + "/" + p.task_type + "/" + std::to_string(p.cycle));
    }
    return out;
  }
  // The table is an argument because the log and its archive hold rows of the same schema.
  std::set<std::string> Ids(std::string_view table, json::object filter = {}) {
    db::Holder h{{}, &entity::LogSchema().Table()};
    db::QueryOption q;
    q.filter = std::move(filter);
    client_->FindFilter(c_, project_, table, std::move(q), &h);
    std::set<std::string> out;
    for (const auto& r : h.rows) out.insert(r.Text("id"));
    return out;
  }
  // Entries of "log" of a type, each as its diff.
  std::vector<std::string> Diffs(const std::string& type) {
    // The query sets no sort, so the order of the texts is not fixed; the tests look only at how
    // many there are.
    db::Holder h{{}, &entity::LogSchema().Table()};
    db::QueryOption q;
    q.filter = json::object{{"type", type}};
    client_->FindFilter(c_, project_, "log", std::move(q), &h);
    std::vector<std::string> out;
    for (const auto& r : h.rows) out.push_back(r.Text("diff"));
    return out;
  }
  void SaveLogs(std::initializer_list<std::string_view> docs) { SaveDocs(entity::LogSchema(), docs); }
  void SaveArchived(std::initializer_list<std::string_view> docs) {
    std::vector<db::Record> rows;
    for (std::string_view doc : docs) {
      // The rows are built from the log's schema but saved under the archive's name, which is why
      // the table is named by hand here.
      rows.push_back({entity::LogSchema().ToEntity(json::Parse(doc).as_object()), &entity::LogSchema().Table()});
    }
    client_->Save(c_, project_, store::kArchiveTable, &rows);
  }
};

// The name goes between quotes, but the second %s stands bare, so the types must be passed as
// finished JSON, such as ["x","y"].
constexpr const char* kDaily = R"({"name":"%s","cycle":1,"cycle_type":"day","type":%s,"time_config":{"hms":"02:00:00"}})";

// A format must take exactly two strings, the name and then the types. The text is cut at 511
// characters, which would leave broken JSON, so plans built here have to stay short.
std::string Plan(const char* name, const char* types, const char* format = kDaily) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, name, types);
  return buf;
}

TEST_P(RetentionFrontTest, PlansOfBothGroups) {
  for (const std::string group : {"cleancycle", "archivecycle"}) {
    SCOPED_TRACE(group);
    // The two plans share a name but not their types: a clean and an archive plan with the same
    // types and time are refused with 120230015, as the next test shows.
    const auto created =
        As("root", "POST", "/core/" + group, Plan("同名", group == "cleancycle" ? R"(["登录"])" : R"(["退出"])"));
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id(json::Parse(created.body).at("InsertedID").as_string());
    // The body carries no id, so this one was drawn by the service.
    EXPECT_EQ(id.size(), 24u);

    const auto list = As("adm", "GET", "/core/" + group + Query(R"({"withCount":true})"));
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.Header("count"), "1") << "the list holds its own group only";
    const json::value listed = json::Parse(list.body);
    ASSERT_EQ(listed.as_array().size(), 1u);
    EXPECT_EQ(listed.at(0).at("id"), json::value(id));
    EXPECT_FALSE(listed.at(0).as_object().contains("user")) << "a list leaves the user out";

    const json::value read = json::Parse(As("root", "GET", "/core/" + group + "/" + id).body);
    EXPECT_EQ(read.at("name"), "同名");
    // The plan was sent with an array of one type and reads back as plain text.
    EXPECT_EQ(read.at("type"), group == "cleancycle" ? "登录" : "退出");

    // The change names two members only. The cycle goes from 1 to 3 and the time from 02:00:00 to
    // 03:00, while the name has to survive.
    const auto patched = As("root", "PATCH", "/core/" + group + "/" + id, R"({"cycle":3,"time_config":{"hms":"03:00"}})");
    ASSERT_EQ(patched.status, 200) << patched.body << " " << created.body;
    EXPECT_EQ(json::Parse(patched.body).at("cycle"), 3);
    EXPECT_EQ(json::Parse(patched.body).at("name"), "同名") << "members the change leaves out keep their values";
    const auto jobs = Logic().OneJobStatus(project_);
    // The job is searched by its plan's id and not taken by position, because in the second round
    // the clean plan's job is in the list as well.
    const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const json::object& j) {
      return j.at("config").at("id") == json::value(id);
    });
    ASSERT_NE(job, jobs.end());
    EXPECT_EQ(job->at("config").at("time_config").at("hms"), "03:00") << "the update swapped the job";
  }
  EXPECT_EQ(Plans(), (std::multiset<std::string>{"同名/cycle/3", "同名/archiveCycle/3"}))
      << "a clean and an archive plan may share a name";
  // Each group logs under types of its own, so the one creation of a clean plan and the one change
  // of an archive plan each give a single entry.
  EXPECT_EQ(Diffs("添加日志清除配置").size(), 1u);
  EXPECT_EQ(Diffs("更改日志归档配置").size(), 1u);

  const json::value archives = json::Parse(As("root", "GET", "/core/archivecycle").body);
  const std::string archive_id(archives.at(0).at("id").as_string());
  // The id exists, but in the other group; the route answers an empty object for it, as for an
  // unknown id.
  EXPECT_EQ(As("root", "GET", "/core/cleancycle/" + archive_id).body, "{}") << "a plan of the other group";
  const auto deleted = As("root", "DELETE", "/core/archivecycle/" + archive_id);
  EXPECT_EQ(json::Parse(deleted.body), json::Parse(R"({"status":"OK"})")) << deleted.body;
  EXPECT_EQ(Plans(), (std::multiset<std::string>{"同名/cycle/3"}));
  // One job is left, that of the clean plan, which the deletion of many below removes.
  EXPECT_EQ(Logic().OneJobStatus(project_).size(), 1u) << "the deleted plan's job is gone";

  // The filter names the task type besides the name, since both groups are stored in one table and
  // may share names.
  Logic().DeleteMany(c_, project_, {}, db::QueryOption::FromJson(json::Parse(R"({"filter":{"name":{"$in":["同名"]},"task_type":"cycle"}})")));
  EXPECT_TRUE(Plans().empty());
  EXPECT_TRUE(Logic().OneJobStatus(project_).empty()) << "a delete of many removes the jobs too";
}

TEST_P(RetentionFrontTest, RefusalsStoreAndScheduleNothing) {
  // Two plans stand while the cases run: A cleans the types x and y, B archives z, both daily at
  // 02:00:00. The cases collide with these, and the two jobs are the count that each refusal must
  // leave.
  ASSERT_EQ(As("root", "POST", "/core/cleancycle", Plan("A", R"(["x","y"])")).status, 200);
  const std::string a(json::Parse(As("root", "GET", "/core/cleancycle").body).at(0).at("id").as_string());
  ASSERT_EQ(As("root", "POST", "/core/archivecycle", Plan("B", R"(["z"])")).status, 200);
  const auto before = Plans();
  // The cases share the two standing plans, so each relies on the ones before it having changed
  // nothing. Types are compared as a set: ["y","x"] collides with A's ["x","y"]. The change of A
  // to the name B and the type z is refused for its types and time, since a name may be shared
  // across groups. A special character answers 120230012 on creation but 120230019 on a change.
  struct Case {
    const char* method;
    std::string path, body;
    int64_t code;
  } cases[] = {
      {"POST", "/core/cleancycle", Plan("A", R"(["q"])"), 120230012},               // the name check
      {"POST", "/core/cleancycle", Plan("a/b", R"(["q"])"), 120230012},             // a special character
      {"POST", "/core/cleancycle", R"({"name":"C","cycle_type":"day","time_config":{"hms":"1:00"}})", 120230013},
      {"POST", "/core/cleancycle", Plan("C", R"(["y","x"])"), 120230014},           // the same types
      {"POST", "/core/archivecycle", Plan("C", R"(["x","y"])"), 120230015},         // a clean plan's types and time
      {"POST", "/core/cleancycle", Plan("C", R"(["q"])",
                                        R"({"name":"%s","cycle":1,"cycle_type":"hour","type":%s,"time_config":{"hms":"1:00"}})"),
       120230017},
      {"POST", "/core/cleancycle", Plan("C", R"(["q"])",
                                        R"({"name":"%s","cycle":1,"cycle_type":"day","type":%s,"time_config":{"hms":"25:00"}})"),
       120230018},
      {"PATCH", "/core/cleancycle/" + a, R"({"time_config":{"hms":"25:00"}})", 120230018},
      {"PATCH", "/core/cleancycle/" + a, R"({"name":"B","type":["z"]})", 120230015},
      {"PATCH", "/core/cleancycle/" + a, R"({"name":"x y"})", 120230019},
      {"PATCH", "/core/cleancycle/unknown", R"({"cycle":2})", 120020016},
  };
  for (const auto& c : cases) {
    // The brackets make the right side a std::string first; c.method + " " would add two pointers,
    // which does not compile.
    SCOPED_TRACE(c.method + (" " + c.path + " " + c.body));
    const auto r = As("root", c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::Parse(r.body).at("code"), c.code) << r.body;
    EXPECT_EQ(Plans(), before) << "nothing stored or changed";
    EXPECT_EQ(Logic().OneJobStatus(project_).size(), 2u) << "nothing scheduled";
  }
  const auto jobs = Logic().OneJobStatus(project_);
  // One refused change carried the time 25:00 for plan A, so this shows that its running job was
  // not swapped for a bad one.
  for (const auto& j : jobs) EXPECT_EQ(j.at("config").at("time_config").at("hms"), "02:00:00") << "the old jobs stand";

  // Plans and runs need the root user or an administrator.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/core/cleancycle"}, {"POST", "/core/cleancycle"}, {"PATCH", "/core/cleancycle/" + a},
           {"DELETE", "/core/cleancycle/" + a}, {"POST", "/core/cleancycle/cleanonce"},
           {"POST", "/core/archivecycle/archiveonce"}, {"POST", "/core/archivedlog/restore/x"},
           {"DELETE", "/core/archivedlog/x"}}) {
    // bob is a known user without the super flag. The ids named x match nothing, yet the answer is
    // 401, so the caller's rights decide before any look-up shows. Searching the archive is not in
    // this list, since plain users may do that within their own record filters.
    EXPECT_EQ(As("bob", method, path, R"({"actionType":"retained"})").status, 401) << method << " " << path;
  }
  EXPECT_EQ(Plans(), before);
}

TEST_P(RetentionFrontTest, OneTimeRuns) {
  // The bounds and the entries' times are written as local texts, so the zone is fixed for the
  // test and does not depend on the machine.
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  // Taken once, so that entries and bounds count back from the same instant. Entries lie 40, 20
  // and 1 days back and the bounds 30 and 10, so each entry is days away from a bound and the
  // running time of the test cannot move it across.
  const auto now = system_clock::now();
  const auto ago = [&](int days) { return plan::LocalText(now - hours(24 * days)); };
  const auto seed = [&] {
    // The log is cleared before each run, because the run before has removed or moved some of the
    // four entries and the service has added entries of its own.
    client_->DeleteFilter(c_, project_, "log", db::QueryOption::FromJson(json::Parse(R"({"filter":{"id":{"$ne":""}}})")));
    std::vector<std::string> docs;
    for (const auto& [id, type, days] : std::vector<std::tuple<const char*, const char*, int>>{
             {"a40", "登录", 40}, {"a20", "登录", 20}, {"a1", "登录", 1}, {"b40", "退出", 40}}) {
      docs.push_back(std::string(R"({"id":")") + id + R"(","type":")" + type + R"(","time":")" + ago(days) + "\"}");
    }
    std::vector<db::Record> rows;
    for (const auto& d : docs) rows.push_back({entity::LogSchema().ToEntity(json::Parse(d).as_object()), &entity::LogSchema().Table()});
    client_->Save(c_, project_, "log", &rows);
  };
  // Traced for the first case: 登录 entries from 30 to 10 days back are only a20, as a40 is older,
  // a1 newer and b40 of another type, so one is removed. An end alone at 10 days takes a40, a20
  // and b40, three in all; a start alone at 30 days takes a20 and a1. Keeping 30 days of 登录
  // removes a40 alone, and keeping 0 days removes all four.
  struct Case {
    const char* name;
    std::string route, body;
    std::set<std::string> left;  // of the seeded entries
    // The whole text the route answers, with the number of entries and the types it covered.
    std::string diff;
  } cases[] = {
      {"between both bounds", "cleancycle/cleanonce",
       R"({"actionType":"between","type":["登录"],"time":{"$gte":")" + ago(30) + R"(","$lte":")" + ago(10) + R"("}})",
       {"a40", "a1", "b40"}, "一次性日志清除计划执行, 清除日志1条, 目标日志类型:[登录]"},
      {"between swapped bounds", "cleancycle/cleanonce",
       R"({"actionType":"between","time":{"$gte":")" + ago(10) + R"(","$lte":")" + ago(30) + R"("}})",
       {"a40", "a1", "b40"}, "一次性日志清除计划执行, 清除日志1条, 目标日志类型:[全部]"},
      {"between, an end only", "cleancycle/cleanonce", R"({"actionType":"between","time":{"$lt":")" + ago(10) + R"("}})",
       {"a1"}, "一次性日志清除计划执行, 清除日志3条, 目标日志类型:[全部]"},
      {"between, a start only: up to now", "cleancycle/cleanonce",
       R"({"actionType":"between","time":{"$gte":")" + ago(30) + R"("}})", {"a40", "b40"},
       "一次性日志清除计划执行, 清除日志2条, 目标日志类型:[全部]"},
      {"retained 30 days", "cleancycle/cleanonce", R"({"actionType":"retained","duration":30,"type":"登录"})",
       {"a20", "a1", "b40"}, "一次性日志清除计划执行, 清除日志1条, 目标日志类型:[登录]"},
      {"retained 0 days", "cleancycle/cleanonce", R"({"actionType":"retained","type":"全部"})", {},
       "一次性日志清除计划执行, 清除日志4条, 目标日志类型:[全部]"},
      {"archive, retained reads as between", "archivecycle/archiveonce",
       R"({"actionType":"retained","type":["登录"],"time":{"$lte":")" + ago(10) + R"("}})", {"a1", "b40"},
       "一次性日志归档指令下发成功, 归档日志2条, 目标日志类型:[登录]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed();
    const auto r = As("root", "POST", "/core/" + c.route, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::Parse(r.body), json::value(c.diff));
    // An archive run answers before its entries are moved, so the tables may be read only after
    // the movers are done.
    Logic().WaitMovers();
    // Limited to the four seeded ids, because the log also receives the service's own entry about
    // the run.
    EXPECT_EQ(Ids("log", json::object{{"id", {{"$in", {"a40", "a20", "a1", "b40"}}}}}), c.left);
  }
  EXPECT_EQ(Ids(store::kArchiveTable), (std::set<std::string>{"a40", "a20"})) << "the first archive made the table";
  // The archive case is the last one, and no seeding has cleared the log since, so its entry is
  // still there to count.
  const auto archived = Diffs("一次性日志归档");
  ASSERT_EQ(archived.size(), 1u);

  // A clean with the archive too.
  seed();
  // The archive still holds a40 and a20 from the last case. With z1 it has three 登录 entries, which
  // the clean below removes together with a40, a20 and a1 of the log; z2 is of another type and
  // stays.
  SaveArchived({R"({"id":"z1","type":"登录"})", R"({"id":"z2","type":"退出"})"});
  const auto both = As("root", "POST", "/core/cleancycle/cleanonce", R"({"actionType":"retained","type":"登录","clean_archive":true})");
  EXPECT_EQ(json::Parse(both.body), json::value("一次性日志清除计划执行, 清除日志3条, 清除归档信息3条, 目标日志类型:[登录]"));
  EXPECT_EQ(Ids(store::kArchiveTable), (std::set<std::string>{"z2"}));

  // All three answer the same code, so the message is what tells a missing range from an unknown
  // action. An absent action is refused like an unknown one, with nothing after the colon.
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"actionType":"between"})", "起始时间和终止时间不能同时为空"},
           {R"({"actionType":"keep"})", "未知的操作类型: keep"},
           {R"({})", "未知的操作类型: "}}) {
    const auto r = As("root", "POST", "/core/cleancycle/cleanonce", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::Parse(r.body).at("code"), 120230020) << r.body;
    EXPECT_NE(r.body.find(message), std::string::npos) << r.body;
  }
}

// A page that fails inside its transaction: the test's store fails the second batch of
// the pages it is told to.
class FailingPages : public store::Cycle {
 public:
  using store::Cycle::Cycle;
  // Batches count from 0, so the throw comes when a first batch has already been written. Only a
  // page that rolls back as a whole can then leave the archive as it was. Each throw uses up one
  // failure, and at 0 the store works normally.
  void AfterBatch(size_t batch) const override {
    if (batch == 1 && failures_ > 0) {
      --failures_;
      throw std::runtime_error("injected failure");
    }
  }
  // Mutable because AfterBatch is const; atomic because a mover may count it down apart from the
  // thread of the test that sets it.
  mutable std::atomic<int> failures_{0};
};

TEST_P(RetentionFrontTest, ArchivePagesMoveWholeOrNotAtAll) {
  // 120,000 entries in three pages (50,000, 50,000, 20,000), newest first.
  constexpr int kEntries = 120000;
  // Entry i lies i seconds after a base 400 days back. The 120,000 seconds span about 33 hours, so
  // every entry has its own time and all of them are well in the past.
  const auto base = system_clock::now() - hours(24 * 400);
  // Saved in 120 lots of 1,000 rows, so that no single save has to carry them all.
  for (int from = 0; from < kEntries; from += 1000) {
    std::vector<db::Record> rows;
    for (int i = from; i < from + 1000; ++i) {
      entity::Row row = entity::LogSchema().ToEntity(json::object{{"id", "e" + std::to_string(i)}, {"type", "登录"}});
      row.Set("time", util::timex::Time(base + seconds(i), util::timex::Zone::Local()));
      rows.push_back({std::move(row), &entity::LogSchema().Table()});
    }
    client_->Save(c_, project_, "log", &rows);
  }
  // The end in the year 2200 takes in every entry, so the type alone selects. No action is named,
  // which the archive route accepts, where a clean would refuse it.
  const auto r = As("root", "POST", "/core/archivecycle/archiveonce", R"({"type":"登录","time":{"$lte":"2200-01-01 00:00:00"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::Parse(r.body), json::value("一次性日志归档指令下发成功, 归档日志120000条, 目标日志类型:[登录]"));
  Logic().WaitMovers();
  // Counted by type, since the log keeps the service's own entry about the run.
  EXPECT_EQ(client_->Count(c_, project_, "log", db::QueryOption::FromJson(json::Parse(R"({"filter":{"type":"登录"}})"))), 0);
  EXPECT_EQ(client_->Count(c_, project_, std::string(store::kArchiveTable), {}), kEntries);

  // A failing page moves none of its entries; the next run moves them.
  for (int from = 0; from < 2500; from += 500) {
    // The 2,500 entries fit in one page but need more than one batch; otherwise the store would
    // have no second batch to fail.
    std::vector<db::Record> rows;
    for (int i = from; i < from + 500; ++i) {
      rows.push_back({entity::LogSchema().ToEntity(json::object{{"id", "f" + std::to_string(i)}, {"type", "退出"}}),
                      &entity::LogSchema().Table()});
    }
    client_->Save(c_, project_, "log", &rows);
  }
  // A second logic is built over the failing store, beside the served one and on the same database
  // and Redis, so the modules keep their normal store. It logs through the served entries.
  auto failing = std::make_shared<FailingPages>(client_, redis_);
  failing->failures_ = 2;  // the page and its second try
  logic::Deps d;
  d.store = failing;
  d.log = served_->graph->Use<oplog::logic::Entries>();
  logic::CycleLogic cycle(std::move(d));
  plan::OnetimeConfig once = plan::OnetimeConfig::FromJson(json::Parse(R"({"type":"退出","time":{"$lte":"2200-01-01 00:00:00"}})").as_object());
  // Set by hand, because this call goes past the route and the JSON names no task.
  once.task_type = std::string(plan::kArchive);
  // The failure is not thrown to the caller, neither here nor by WaitMovers; only the counts below
  // show it.
  cycle.ExecOneTime(c_, project_, {"root", "", "service"}, once);
  cycle.WaitMovers();
  EXPECT_EQ(client_->Count(c_, project_, "log", db::QueryOption::FromJson(json::Parse(R"({"filter":{"type":"退出"}})"))), 2500)
      << "the failed page is still whole in the log";
  EXPECT_EQ(client_->Count(c_, project_, std::string(store::kArchiveTable), {}), kEntries) << "and none of it archived";
  // Both failures are used up, so the same plan now moves the whole page: 2,500 more entries
  // beside the 120,000.
  cycle.ExecOneTime(c_, project_, {"root", "", "service"}, once);
  cycle.WaitMovers();
  EXPECT_EQ(client_->Count(c_, project_, "log", db::QueryOption::FromJson(json::Parse(R"({"filter":{"type":"退出"}})"))), 0);
  EXPECT_EQ(client_->Count(c_, project_, std::string(store::kArchiveTable), {}), kEntries + 2500);
}

TEST_P(RetentionFrontTest, ArchivedLogByReader) {
  SaveDocs(entity::TableSchema(), {R"({"id":"m1","title":"泵站"})"});
  const auto& records = entity::DeptSchema();
  // The records of table m1 borrow the department schema, which is enough for a row with an id and
  // a name.
  std::vector<db::Record> record_rows{{records.ToEntity(json::Parse(R"({"id":"rec1","name":"一号泵"})").as_object()), &records.Table()}};
  client_->Save(c_, project_, "m1", &record_rows);
  // Each entry tries one way of being seen: e-filter names a record in bob's filter, e-perm asks
  // for a permission that cat holds, e-plain is cat's own entry, and e-hidden names a record in
  // nobody's filter.
  SaveArchived({R"({"id":"e-filter","type":"表记录修改","user":{"id":"bob"},"table":{"id":"m1"},"tableData":{"id":"rec1"}})",
                R"({"id":"e-perm","type":"表记录修改","user":{"id":"ghost"},"table":{"id":"m2"},"tableData":{"id":"r9"},"needPermission":"m2.view"})",
                R"({"id":"e-plain","type":"登录成功","user":{"id":"cat"}})",
                R"({"id":"e-hidden","type":"表记录删除","user":{"id":"adm"},"table":{"id":"m1"},"tableData":{"id":"rec-gone"}})"});
  // bob's filter names the record rec1 of m1 and not the whole table. cat has a table permission
  // without any record filter, and dan has neither. root and adm get no login here, as they see
  // every entry.
  cache::SetLogin(c_, *redis_, project_, "bob",
                  json::Parse(R"({"id":"bob","nodeInUser":[{"tableId":"m1","data":["rec1"],"all":false}]})"));
  cache::SetLogin(c_, *redis_, project_, "cat", json::Parse(R"({"id":"cat","tableFilterPermission":["m2.view"]})"));
  cache::SetLogin(c_, *redis_, project_, "dan", json::Parse(R"({"id":"dan"})"));

  const std::set<std::string> all{"e-filter", "e-perm", "e-plain", "e-hidden"};
  // A filter can narrow what a reader sees but not widen it: bob asks for deletions too, in an
  // $or, and still gets only e-filter. The key userId selects by the id inside the entry's user,
  // also when nested in $and.
  struct Case {
    const char* user;
    const char* option;
    std::set<std::string> found;
  } cases[] = {
      {"root", R"({})", all},
      {"adm", R"({"filter":{"type":"表记录修改"}})", {"e-filter", "e-perm"}},
      {"bob", R"({})", {"e-filter"}},  // the record filter; cat's login is not his
      // Without record filters nothing, whatever the table permissions and own entries.
      {"cat", R"({})", {}},
      {"dan", R"({})", {}},
      {"bob", R"({"filter":{"$or":[{"type":"表记录修改"},{"type":"表记录删除"}]}})", {"e-filter"}},
      {"root", R"({"filter":{"userId":"bob"}})", {"e-filter"}},
      {"root", R"({"filter":{"$and":[{"userId":{"$in":["cat","adm"]}}]}})", {"e-plain", "e-hidden"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.option);
    const auto r = As(c.user, "GET", "/core/archivedlog" + Query(c.option));
    ASSERT_EQ(r.status, 200) << r.body;
    std::set<std::string> found;
    const json::value page = json::Parse(r.body);
    for (const auto& e : page.as_array()) found.insert(std::string(e.at("id").as_string()));
    EXPECT_EQ(found, c.found);
    // Reads by id are compared only where no filter was given, since a filtered search finds fewer
    // entries than the reader may see.
    if (std::string(c.option) != "{}") continue;
    for (const std::string& id : all) {
      const json::value one = json::Parse(As(c.user, "GET", "/core/archivedlog/" + id).body);
      // An entry kept from the reader answers an empty object, the same as an id that does not
      // exist.
      EXPECT_EQ(one.as_object().empty(), c.found.count(id) == 0) << "a read by id sees what the search sees: " << id;
    }
  }

  // The records the projection names, without their secrets.
  const auto related = As("root", "GET", "/core/archivedlog" + Query(R"({"project":{"user.name":1,"table.title":1,"tableData.name":1},"filter":{"id":"e-filter"},"withCount":true})"));
  ASSERT_EQ(related.status, 200) << related.body;
  EXPECT_EQ(related.Header("count"), "1");
  const json::value entry = json::Parse(related.body).at(0);
  // The entry was saved with ids only, so the name and the two values below must have been read
  // from the related records.
  EXPECT_EQ(entry.at("user").at("name"), "bob");
  EXPECT_EQ(entry.at("table").at("title"), "泵站");
  EXPECT_EQ(entry.at("tableData").at("name"), "一号泵");
  const auto single = As("root", "GET", "/core/archivedlog/e-filter");
  // This read names no projection, so nothing the caller sent keeps the password out; the entry's
  // user is bob, stored with "hash-bob".
  EXPECT_EQ(single.body.find("hash-"), std::string::npos) << single.body;
  EXPECT_EQ(related.body.find("hash-"), std::string::npos);
  EXPECT_EQ(As("root", "GET", "/core/archivedlog/none").body, "{}");

  const auto grouped = As("root", "GET", "/core/archivedlog" + Query(R"({"groupBy":{"type":"$type"}})"));
  ASSERT_EQ(grouped.status, 200) << grouped.body << "";
  // Four entries make three groups, because e-filter and e-perm share a type.
  EXPECT_EQ(json::Parse(grouped.body).as_array().size(), 3u) << grouped.body;

  for (const char* bad : {R"({"filter":{"nokey":1}})", R"({"filter":{"departmentId":{"$nin":["d1"]}}})",
                          R"({"filter":{"$and":"x"}})", R"({"filter":{"$or":"x"}})", R"({"groupBy":{"x":"$nokey"}})",
                          R"({"sort":{"nokey":1}})", R"({"project":{"nokey":1}})"}) {
    // Asked by adm, who may see everything, so a 400 is about the option itself: an unknown key,
    // an operator the key does not take, or a list operator given a text.
    EXPECT_EQ(As("adm", "GET", "/core/archivedlog" + Query(bad)).status, 400) << bad;
  }
}

TEST_P(RetentionFrontTest, RestoreAndDelete) {
  // The count limit reached: a restore still moves its entry.
  CreateTables({&entity::SettingSchemaNoStruct()});
  SaveDocs(entity::SettingSchemaNoStruct(), {R"({"id":"s","log":{"logCountLimit":{"maxCount":1}}})"});
  // This entry alone already fills the log to its maximum count of 1, so the restore below goes
  // beyond the limit.
  SaveLogs({R"({"id":"keep","type":"登录"})"});
  SaveArchived({R"({"id":"old","type":"登录","time":"2020-05-01T08:00:00Z","user":{"id":"bob"}})",
                R"({"id":"gone","type":"登录"})"});
  const auto r = As("adm", "POST", "/core/archivedlog/restore/old");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::Parse(r.body), json::Parse(R"({"status":"OK"})"));
  EXPECT_EQ(Ids("log"), (std::set<std::string>{"keep", "old"}));
  // A restore moves the entry and does not copy it, so the archive keeps only the other one.
  EXPECT_EQ(Ids(store::kArchiveTable), (std::set<std::string>{"gone"}));
  db::Holder h{{}, &entity::LogSchema().Table()};
  client_->FindFilter(c_, project_, "log", db::QueryOption::FromJson(json::Parse(R"({"filter":{"id":"old"}})")), &h);
  // An assertion that ends the test, because the lines below read the first row.
  ASSERT_EQ(h.rows.size(), 1u);
  EXPECT_EQ(entity::LogSchema().FromEntity(h.rows[0]).at("time"), "2020-05-01T08:00:00Z") << "its time kept";
  // The user was given as an object with an id; the column holds the plain id.
  EXPECT_EQ(h.rows[0].Text("user"), "bob");

  // The first restore took the entry out of the archive, so a second finds nothing and is refused,
  // with the id in its message.
  const auto again = As("adm", "POST", "/core/archivedlog/restore/old");
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("根据ID：[old] 获取到的归档信息为空"), std::string::npos) << again.body;

  EXPECT_EQ(As("root", "DELETE", "/core/archivedlog/gone").status, 200);
  // Deleting an unknown id succeeds, unlike restoring one.
  EXPECT_EQ(As("root", "DELETE", "/core/archivedlog/unknown").status, 200);
  EXPECT_TRUE(Ids(store::kArchiveTable).empty());
}

// Runs each test above once for each of the three engines, with the engine's name in the name of
// the test.
INSTANTIATE_TEST_SUITE_P(Engines, RetentionFrontTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace log_retention
