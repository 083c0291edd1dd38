// Backups through their routes on every engine, with the record writes, users and models
// of the service: a round trip under each restore rule, the refused restores that change
// nothing, the slot and the pause of the running job's own task, the records and the task
// manager, and the routes kept for administrators.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/app/config.h"
#include "core/auth/access_check.h"
#include "core/backup/face/copy.h"
#include "core/backup/module_file.h"
#include "core/backup/task/logic.h"
#include "core/backup/tree_copy.h"
#include "core/frame/backup/parts.h"
#include "core/setting/document/dependency.h"
#include "core/app/testing/record_write_front_test_support.h"
#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "core/router/grpc_router.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"
#include "lib/http/query_escape.h"
#include "lib/json/fields.h"
#include "lib/testing/servers.h"
#include "lib/zip/writer.h"
#include "platform/client/client.h"
#include "platform/client/test_doubles.h"
#include "platform/testing/fake_grpc_server.h"

namespace {

namespace fs = std::filesystem;
using platform::fakes::Reply;
using platform::fakes::Response;
using record::write::testing::FrontTest;

constexpr const char* kMeters = R"({"id":"meters","title":"Meters","schema":{"properties":{
    "name":{"type":"string","title":"名称"}}}})";

// A part without tables that, when armed, holds the job that asks for its tables until
// it is let go: a test then acts while the job is known to be running.
class Gate : public backup::Part {
 public:
  std::string Name() const override { return "gate"; }
  std::vector<backup::Table> Tables(const ctx::Context&, const std::string&) const override {
    std::unique_lock lock(mu_);
    if (armed_) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !armed_; });
    }
    return {};
  }
  void Arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
    entered_ = false;
  }
  bool WaitEntered() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    armed_ = false;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable bool armed_ = false;
  mutable bool entered_ = false;
};

class BackupTest : public FrontTest {
 protected:
  void AddModules(std::set<std::string>& used) override {
    // The domains whose parts a backup takes, beside those the record writes need.
    used.insert({"设置接口", "系统变量存储", "系统变量", "部门存储", "目录存储", "表记录", "站内信", "站点", "组件", "OAuth应用",
                 "备份"});
  }
  std::shared_ptr<const app::AccessCheck> AccessCheck() override {
    return auth::NewAccessCheck({tokens_, kRoot, client_});
  }
  void Configure(app::config::Config& s) override {
    root_ = testing_support::MakeTempDir("backup-root");
    s.backup = root_;
    files_ = root_ + "/files";
    fs::create_directories(files_ + "/media/icons");
    std::ofstream(files_ + "/media/icons/a.svg") << "<svg/>";
    s.file_server = files_;
  }
  void OfferBeforeModules(app::Graph& graph) override {
    graph.Offer<backup::Parts>(std::make_shared<backup::Parts>(backup::Parts{gate_}));
  }
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveModel(json::Parse(kMeters).as_object());
    SaveUser(kRoot);
    SaveUser("u1");
  }
  void TearDown() override {
    gate_->Release();
    FrontTest::TearDown();
    if (!root_.empty()) fs::remove_all(root_);
  }

  static json::value Body(const http_test::Reply& r) {
    try {
      return json::Parse(r.body);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  static std::string Q(const std::string& json) { return "?query=" + http::QueryEscape(json); }

  // Starts an export or import and answers its id.
  std::string Start(const std::string& kind, const std::string& query) {
    auto r = Call("GET", "/core/backup/" + kind + Q(query), "");
    // The job before frees the slot just after its task's last write.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (r.status == 400 && r.body.find("一次仅能有一个备份任务") != std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r = Call("GET", "/core/backup/" + kind + Q(query), "");
    }
    EXPECT_EQ(r.status, 200) << r.body;
    const json::value v = Body(r);
    return v.is_object() && v.as_object().contains("id") ? std::string(v.as_object().at("id").as_string()) : "";
  }
  // The record once its job ended.
  json::object Finished(const std::string& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    json::object doc;
    while (std::chrono::steady_clock::now() < until) {
      doc = Body(Call("GET", "/core/backup/" + id, "")).as_object();
      const std::string status = json::TextAt(doc, "status");
      if (!status.empty() && status != "running") {
        // The task is written after the record: wait for it too.
        const auto task = Body(Call("GET", "/core/taskmanager/" + id, "")).as_object();
        if (json::TextAt(task, "status") != "ongoing") return doc;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the job of " << id << " did not end";
    return doc;
  }
  json::object Task(const std::string& id) { return Body(Call("GET", "/core/taskmanager/" + id, "")).as_object(); }

  std::string Folder(const std::string& id) const { return root_ + "/" + project_ + "/" + id; }
  std::string Export() {
    const std::string id = Start("export", R"({"name":"nightly","item":{}})");
    EXPECT_EQ(json::TextAt(Finished(id), "status"), "succeed");
    return id;
  }
  // Every part of the backup under one rule.
  std::string Restore(const std::string& backup, int rule) {
    json::object rules;
    const json::object manifest = Manifest(backup);
    for (const auto& part : manifest.at("parts").as_array()) {
      rules[part.as_object().at("name").as_string()] = rule;
    }
    return Start("import", json::Marshal(json::object{{"id", backup}, {"name", "r"}, {"moduleRules", rules}}));
  }

  json::object Manifest(const std::string& id) {
    std::ifstream in(Folder(id) + "/mongo/manifest.json");
    std::stringstream s;
    s << in.rdbuf();
    return json::Parse(s.str()).as_object();
  }
  void SaveManifest(const std::string& id, const json::object& m) {
    std::ofstream(Folder(id) + "/mongo/manifest.json", std::ios::trunc) << json::Marshal(m);
  }

  std::string Names(const std::string& table) {
    std::string out;
    for (const auto& row : Rows(table)) {
      const json::value* name = row.if_contains("name");
      out += (out.empty() ? "" : ",") + json::TextAt(row, "id") + "=" +
             (name && name->is_string() ? std::string(name->get_string()) : json::Marshal(row));
    }
    return out;
  }
  void Rename(const std::string& user, const std::string& name) {
    db::Record r{entity::UserSchema().ToEntity(json::object{{"id", user}, {"name", name}}),
                 &entity::UserSchema().Table()};
    client_->UpdateModel(c_, project_, "user", r);
  }
  // What a restore must leave as it was when it is refused.
  std::string Dump() {
    std::string out;
    for (const char* table : {"user", "meters", "table", "table_record_schema", "backup_cycle"}) {
      for (const auto& row : Rows(table)) out += std::string(table) + ":" + json::Marshal(row) + "\n";
    }
    return out;
  }

  http_test::Reply Upload(const std::string& package, const std::string& password) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project_, std::string("Content-Type: ") + http_test::kMultipartType,
                 "Authorization: Bearer " + TokenOf(kRoot)};
    o.body = http_test::MultipartBody({}, package, "backup.zip");
    return http_test::Fetch("POST", http_->Url("/core/backup/upload?password=" + password), o);
  }
  // A package of these entries, as the service writes them.
  static std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::string& password = "") {
    std::string out;
    zipio::StreamWriter zip([&](std::string_view b) { out.append(b); });
    for (const auto& [name, content] : entries) {
      zip.Begin(name, password);
      zip.Write(content);
    }
    zip.Close();
    return out;
  }
  // The folders below the project's backup folder.
  size_t FoldersOnDisk() const {
    size_t n = 0;
    if (!fs::exists(root_ + "/" + project_)) return 0;
    for (const auto& e : fs::directory_iterator(root_ + "/" + project_)) n += e.is_directory() ? 1 : 0;
    return n;
  }

  std::string root_, files_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_P(BackupTest, RoundTripUnderEachRule) {
  SaveUser("admin", true);
  ASSERT_EQ(Post("meters", R"({"id":"a","name":"A"})"), "a");
  ASSERT_EQ(Post("meters", R"({"id":"b","name":"B"})"), "b");
  ASSERT_EQ(Names("meters"), "a=A,b=B");
  broker_.Take();

  const std::string id = Export();
  ASSERT_EQ(id.size(), 24u);
  const auto record = Body(Call("GET", "/core/backup/" + id, "")).as_object();
  EXPECT_EQ(json::TextAt(record, "type"), "export");
  EXPECT_EQ(json::TextAt(record, "path"), Folder(id));
  // Each domain's part, in the start order of the modules that offer them; the periodic
  // plans last.
  const json::object manifest = Manifest(id);
  std::vector<std::string> parts;
  for (const auto& part : manifest.at("parts").as_array()) parts.emplace_back(json::TextAt(part.as_object(), "name"));
  EXPECT_EQ(parts, (std::vector<std::string>{"gate", "role", "dept", "catalog", "dashboard", "setting",
                                             "systemVariable", "user", "table", "tableData", "tableRecord",
                                             "message", "site", "component", "oauthApp", "backupCycle"}));
  const auto task = Task(id);
  EXPECT_EQ(json::TextAt(task, "type"), "备份数据");
  EXPECT_EQ(json::TextAt(task, "status"), "finish");
  EXPECT_EQ(task.at("progress").to_number<double>(), 1.0);
  // The folder and its files are the service user's alone.
  struct stat st {};
  ASSERT_EQ(::stat((Folder(id) + "/mongo/user.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Folder(id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The progress rose on "historycomputed".
  double last = -1;
  int reports = 0;
  for (const auto& m : broker_.Take()) {
    if (m.topic != "historycomputed/" + project_ + "/" + id) continue;
    const double p = json::Parse(m.payload).as_object().at("progress").to_number<double>();
    EXPECT_GE(p, last);
    last = p;
    ++reports;
  }
  EXPECT_GE(reports, 2);

  // Changes after the backup, undone or kept by the rules.
  ASSERT_EQ(Call("PATCH", "/core/t/meters/d/a", R"({"name":"A2"})").status, 200);
  ASSERT_EQ(Call("DELETE", "/core/t/meters/d/b", "").status, 200);
  ASSERT_EQ(Post("meters", R"({"id":"c","name":"C"})"), "c");
  Rename("u1", "renamed");

  struct Case {
    int rule;
    const char* records;
    const char* user;
  };
  const Case cases[] = {
      {1, "a=A2,b=B,c=C", "renamed"},  // only what the project lacks
      {2, "a=A,b=B,c=C", "u1"},        // what it has replaced, the rest created
      {3, "a=A,b=B", "u1"},            // the part's rows deleted first
  };
  redisdb::Client& redis = *graph_->redis;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.rule);
    // What the caches hold of rows a restore replaces or removes.
    for (const char* kind : {":role", ":dept", ":loginInfo"}) {
      redis.HMSet(project_ + kind, redisdb::FieldValues{{"ghost", "{}"}});
    }
    broker_.Take();
    const std::string run = Restore(id, k.rule);
    const auto done = Finished(run);
    EXPECT_EQ(json::TextAt(done, "status"), "succeed") << json::TextAt(done, "log");
    EXPECT_EQ(json::TextAt(done, "type"), "import");
    EXPECT_EQ(json::TextAt(Task(run), "status"), "finish");
    EXPECT_EQ(json::TextAt(Task(run), "type"), "还原数据");
    EXPECT_EQ(Names("meters"), k.records);
    EXPECT_EQ(json::TextAt(Rows("user", {{"id", "u1"}}).at(0), "name"), k.user);
    // The records read through the service agree with the tables.
    auto read = Body(Call("GET", "/core/t/meters/d/a", "")).as_object();
    EXPECT_EQ(json::TextAt(read, "name"), k.rule == 1 ? "A2" : "A");
    // The caches agree with the tables: dropped, and each user's login context built anew.
    EXPECT_TRUE(redis.HGetAll(project_ + ":role").empty());
    EXPECT_TRUE(redis.HGetAll(project_ + ":dept").empty());
    const auto contexts = redis.HGetAll(project_ + ":loginInfo");
    EXPECT_EQ(contexts.count("ghost"), 0u);
    EXPECT_EQ(contexts.count("u1"), 1u);
    // Every instance hears of the restored models.
    bool announced = false;
    for (const auto& m : broker_.Take()) announced |= m.topic == "tableSchemaChange/" + project_ + "/meters";
    EXPECT_TRUE(announced);
  }
  // The backup and task records of the runs stayed: a restore never rewrites its own.
  auto listed = Call("GET", "/core/backup" + Q(R"({"withCount":true})"), "");
  EXPECT_EQ(listed.Header("count"), "4");
}

// Writers commit a user with his role link, pair by pair, while the export reads: the
// backup holds every pair whole or not at all.
TEST_P(BackupTest, TheExportReadsOneSnapshot) {
  auto pair = [&](db::SimpleClient& tx, const std::string& user) {
    std::vector<db::Record> users{{entity::UserSchema().ToEntity(json::object{{"id", user}, {"name", user}}),
                                   &entity::UserSchema().Table()}};
    tx.Create(c_, project_, "user", &users);
    entity::Row link;
    link.Set("userId", user);
    link.Set("roleId", "r");
    std::vector<db::Record> links{{link, &entity::UserRole().Table()}};
    tx.Create(c_, project_, "user_role", &links);
  };
  client_->UpdateTable(c_, project_, "user_role", entity::UserRole().Table());
  client_->Transaction([&](db::SimpleClient& tx) {
    for (int i = 0; i < 3000; ++i) pair(tx, "seed" + std::to_string(i));
  });
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      try {
        client_->Transaction([&](db::SimpleClient& tx) { pair(tx, "live" + std::to_string(i)); });
        ++written;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  const std::string id = Export();
  stop = true;
  writer.join();
  EXPECT_GT(written.load(), 0);

  std::set<std::string> users, linked;
  backup::logic::ModuleFileReader reader(Folder(id) + "/mongo/user.json");
  backup::logic::FilePage page;
  while (reader.Next(page)) {
    for (const auto& row : page.rows) {
      const auto& doc = row.as_object();
      if (page.table == "user") users.insert(json::TextAt(doc, "id"));
      if (page.table == "user_role") linked.insert(json::TextAt(doc, "userId"));
    }
  }
  users.erase("root");
  users.erase("u1");
  EXPECT_GE(users.size(), 3000u);
  EXPECT_EQ(users, linked);
}

TEST_P(BackupTest, RefusedRestoresChangeNothing) {
  ASSERT_EQ(Post("meters", R"({"id":"a","name":"A"})"), "a");
  {
    const auto& kind = entity::BackupCycleSchema();
    std::vector<db::Record> rows{{kind.ToEntity(json::Parse(R"({"id":"p1","name":"每日","fileName":"d"})").as_object()),
                                  &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  const std::string id = Export();
  ASSERT_EQ(Post("meters", R"({"id":"b","name":"B"})"), "b");
  Rename("u1", "renamed");
  const std::string before = Dump();
  const std::string pristine = Manifest(id).contains("parts") ? json::Marshal(Manifest(id)) : "";
  const std::string cycle_file = Folder(id) + "/mongo/backupCycle.json";
  std::string cycle_text;
  {
    std::ifstream in(cycle_file);
    std::stringstream s;
    s << in.rdbuf();
    cycle_text = s.str();
  }

  struct Case {
    const char* name;
    std::function<void(json::object& manifest)> change;
    const char* log;  // a part of the failure the record keeps
  };
  const Case cases[] = {
      {"an unknown format", [](json::object& m) { m["format"] = 99; }, "格式版本"},
      {"another credential key", [](json::object& m) { m["credentialCheck"] = "00"; }, "CredentialKey"},
      {"a changed module file",
       [&](json::object&) { std::ofstream(cycle_file, std::ios::trunc) << cycle_text << " "; }, "已被修改"},
      {"a part the service does not know",
       [](json::object& m) { m["parts"].as_array().push_back(json::object{{"name", "other"}}); }, "不认识"},
      {"a table of another part",
       [](json::object& m) {
         for (auto& p : m["parts"].as_array()) {
           if (p.as_object().at("name") == "backupCycle") {
             p.as_object()["tables"].as_array()[0].as_object()["name"] = "task_manager";
           }
         }
       },
       "不能还原的表"},
      // The last part fails inside the transaction: a row twice under rule 3.
      {"a failure in the last part",
       [&](json::object& m) {
         json::value page = json::Parse(cycle_text.substr(2, cycle_text.find('\n', 2) - 2));
         auto& rows = page.as_object()["rows"].as_array();
         rows.push_back(rows[0]);
         std::ofstream(cycle_file, std::ios::trunc) << "[\n" << json::Marshal(page) << "\n]\n";
         for (auto& p : m["parts"].as_array()) {
           if (p.as_object().at("name") != "backupCycle") continue;
           p.as_object()["tables"].as_array()[0].as_object()["rows"] = 2;
           p.as_object()["sha256"] = backup::logic::FileSha256(cycle_file);
         }
       },
       ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    json::object m = json::Parse(pristine).as_object();
    k.change(m);
    SaveManifest(id, m);
    const std::string run = Restore(id, 3);
    const auto done = Finished(run);
    EXPECT_EQ(json::TextAt(done, "status"), "fail");
    EXPECT_NE(json::TextAt(done, "log").find(k.log), std::string::npos) << json::TextAt(done, "log");
    EXPECT_EQ(json::TextAt(Task(run), "status"), "fail");
    EXPECT_EQ(Dump(), before);
    std::ofstream(cycle_file, std::ios::trunc) << cycle_text;
  }
  // The pristine backup still restores.
  SaveManifest(id, json::Parse(pristine).as_object());
  EXPECT_EQ(json::TextAt(Finished(Restore(id, 3)), "status"), "succeed");
  EXPECT_EQ(Names("meters"), "a=A");
}

TEST_P(BackupTest, OneJobAtATimeAndOnlyItsOwnTaskPausesIt) {
  gate_->Arm();
  const std::string id = Start("export", R"({"name":"held"})");
  ASSERT_TRUE(gate_->WaitEntered());
  // A second start of either kind is refused while it runs.
  for (const auto& [kind, code] : {std::pair{"export", 120240001}, std::pair{"import", 120240002}}) {
    auto r = Call("GET", std::string("/core/backup/") + kind + Q(R"({"id":"x","name":"n"})"), "");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(CodeIn(r), code);
    EXPECT_NE(r.body.find("一次仅能有一个备份任务"), std::string::npos) << r.body;
  }
  // The pause of another backup task leaves the job running.
  auto other = Call("POST", "/core/taskmanager", R"({"id":"other","type":"备份数据","status":"ongoing"})");
  ASSERT_EQ(other.status, 200) << other.body;
  ASSERT_EQ(Call("PATCH", "/core/taskmanager/other", R"({"status":"pause"})").status, 200);
  ASSERT_EQ(Call("PATCH", "/core/taskmanager/" + id, R"({"status":"pause"})").status, 200);
  gate_->Release();
  const auto done = Finished(id);
  EXPECT_EQ(json::TextAt(done, "status"), "pause");
  EXPECT_EQ(json::TextAt(done, "log"), "手动终止任务！");
  EXPECT_EQ(json::TextAt(Task(id), "status"), "pause");
  EXPECT_FALSE(fs::exists(Folder(id)));

  // The slot is free again; a pause of a task that no job runs changes only its row.
  gate_->Arm();
  const std::string next = Start("export", R"({"name":"next"})");
  ASSERT_TRUE(gate_->WaitEntered());
  ASSERT_EQ(Call("PATCH", "/core/taskmanager/" + id, R"({"status":"ongoing"})").status, 200);
  ASSERT_EQ(Call("PATCH", "/core/taskmanager/" + id, R"({"status":"pause"})").status, 200);
  gate_->Release();
  EXPECT_EQ(json::TextAt(Finished(next), "status"), "succeed");
}

TEST_P(BackupTest, RecordsAndTheirEdges) {
  const std::string id = Export();
  struct Case {
    const char* method;
    std::string path;
    const char* body;
    long status;
    int64_t code;
    const char* answer;  // a part of the body
  };
  const Case cases[] = {
      {"GET", "/core/backup/none", "", 200, 0, "{}"},
      {"PATCH", "/core/backup/none", R"({"name":"x"})", 200, 0, "OK"},
      {"DELETE", "/core/backup/none", "", 400, 120240007, "资源不存在！"},
      // The folder, kind and project are the service's own.
      {"PATCH", "/core/backup/" + id, R"({"path":"/etc"})", 400, 120240009, "不可修改"},
      {"PATCH", "/core/backup/" + id, R"({"type":"import"})", 400, 120240009, "不可修改"},
      {"PATCH", "/core/backup/" + id, R"({"name":"renamed"})", 200, 0, "OK"},
      {"GET", "/core/backup/export", "", 400, 100020001, ""},
      {"GET", "/core/backup/import", "", 400, 100020001, ""},
      {"GET", "/core/backup/import" + Q(R"({"id":"x","moduleRules":{"user":4}})"), "", 400, 120240002, "还原规则"},
      {"GET", "/core/backup/import" + Q(R"({"id":"../x"})"), "", 400, 120240002, "不是有效的标识"},
      {"GET", "/core/configDb/collectionNames", "", 200, 0, "[]"},
      {"GET", "/core/configDb/download", "", 400, 400, ""},
      {"GET", "/core/configDb/download?collections=%5B%5D", "", 400, 100030002, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path + " " + k.body);
    auto r = Call(k.method, k.path, k.body);
    EXPECT_EQ(r.status, k.status) << r.body;
    if (k.code != 0) {
      EXPECT_EQ(CodeIn(r), k.code) << r.body;
    }
    EXPECT_NE(r.body.find(k.answer), std::string::npos) << r.body;
  }
  auto listed = Call("GET", "/core/backup" + Q(R"({"withCount":true,"project":{"status":1}})"), "");
  EXPECT_EQ(listed.Header("count"), "1");
  auto doc = Body(listed).as_array().at(0).as_object();
  EXPECT_EQ(json::TextAt(doc, "name"), "renamed");
  EXPECT_EQ(json::TextAt(doc, "status"), "succeed");
  // A delete takes the folder with it.
  ASSERT_TRUE(fs::exists(Folder(id)));
  EXPECT_EQ(Call("DELETE", "/core/backup/" + id, "").status, 200);
  EXPECT_FALSE(fs::exists(Folder(id)));
  EXPECT_EQ(Body(Call("GET", "/core/backup/" + id, "")).as_object().size(), 0u);
}

// The entries of a package from its local headers: name, flags and method of each.
struct LocalEntry {
  std::string name;
  uint16_t version = 0, flags = 0, method = 0;
  bool times = false;
};
std::vector<LocalEntry> LocalEntries(const std::string& zip) {
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(zip[at]) | uint8_t(zip[at + 1]) << 8); };
  std::vector<LocalEntry> out;
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) {
    if (at + 30 > zip.size()) break;
    LocalEntry e;
    e.version = u16(at + 4);
    e.flags = u16(at + 6);
    e.method = u16(at + 8);
    e.times = u16(at + 10) != 0 || u16(at + 12) != 0;
    e.name = zip.substr(at + 30, u16(at + 26));
    out.push_back(e);
  }
  return out;
}

TEST_P(BackupTest, PackagesInAndOut) {
  ASSERT_EQ(Post("meters", R"({"id":"a","name":"A"})"), "a");
  const std::string id = Export();
  auto plain = Call("GET", "/core/backup/download/" + id, "");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.Header("content-disposition"), "attachment; filename=" + id + ".zip");
  auto entries = LocalEntries(plain.body);
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "log.json");
  EXPECT_EQ(entries[1].name, "mongo/backupCycle.json");  // depth first, in name order
  for (const auto& e : entries) {
    EXPECT_EQ(e.version, 20) << e.name;
    EXPECT_EQ(e.flags & 0x8, 0x8) << e.name;  // a data descriptor follows
    EXPECT_EQ(e.method, 8) << e.name;
    EXPECT_FALSE(e.times) << e.name;
  }
  auto sealed = Call("GET", "/core/backup/download/" + id + "?password=s3cret", "");
  ASSERT_EQ(sealed.status, 200);
  for (const auto& e : LocalEntries(sealed.body)) EXPECT_EQ(e.method, 99) << e.name;  // WinZip AES
  // An outside reader opens it with the password and refuses another.
  const std::string file = root_ + "/sealed.zip";
  std::ofstream(file, std::ios::binary) << sealed.body;
  EXPECT_EQ(std::system(("7zz t -ps3cret " + file + " > /dev/null 2>&1").c_str()), 0);
  EXPECT_NE(std::system(("7zz t -pwrong " + file + " > /dev/null 2>&1").c_str()), 0);
  fs::remove(file);
  // A download of an id without a record answers before any byte.
  auto none = Call("GET", "/core/backup/download/none", "");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(CodeIn(none), 120240005);

  // The backup gone, its package brings it back, and it restores.
  ASSERT_EQ(Call("DELETE", "/core/backup/" + id, "").status, 200);
  auto up = Upload(sealed.body, "s3cret");
  ASSERT_EQ(up.status, 200) << up.body;
  const auto back = Body(Call("GET", "/core/backup/" + id, "")).as_object();
  EXPECT_EQ(json::TextAt(back, "status"), "succeed");
  EXPECT_EQ(json::TextAt(back, "path"), Folder(id));
  ASSERT_EQ(Call("PATCH", "/core/t/meters/d/a", R"({"name":"A2"})").status, 200);
  EXPECT_EQ(json::TextAt(Finished(Restore(id, 2)), "status"), "succeed");
  EXPECT_EQ(Names("meters"), "a=A");
  // Its folder is the service user's alone, as an export's.
  struct stat st {};
  ASSERT_EQ(::stat((Folder(id) + "/mongo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((Folder(id) + "/mongo/user.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A package of an uploaded backup carries "log.json" twice (the record, then the
  // folder's copy): the later stands.
  auto twice = Upload(Zip({{"log.json", R"({"id":"t1","name":"first"})"}, {"mongo/manifest.json", "{}"},
                           {"log.json", R"({"id":"t1","name":"later"})"}}),
                      "");
  ASSERT_EQ(twice.status, 200) << twice.body;
  EXPECT_EQ(json::TextAt(Body(Call("GET", "/core/backup/t1", "")).as_object(), "name"), "later");
  ASSERT_EQ(Call("DELETE", "/core/backup/t1", "").status, 200);

  // Refused uploads leave nothing on disk and no record.
  std::string flipped = sealed.body;
  // Inside log.json's encrypted bytes: past the header, the name, the AES field, the salt
  // and the password check.
  flipped[30 + 8 + 11 + 16 + 2 + 1] ^= 0x40;
  struct Case {
    const char* name;
    std::string package;
    const char* password;
  };
  const Case cases[] = {
      {"a wrong password", sealed.body, "bad"},
      {"no password for an encrypted package", sealed.body, ""},
      {"a password for a plain one", plain.body, "s3cret"},
      {"the id of a backup there is", plain.body, ""},
      {"no log.json", Zip({{"mongo/user.json", "[\n]\n"}}), ""},
      {"an empty id", Zip({{"log.json", R"({"id":""})"}}), ""},
      {"an id that is no name", Zip({{"log.json", R"({"id":"../up"})"}}), ""},
      {"a name climbing out", Zip({{"log.json", R"({"id":"x1"})"}, {"../x", "x"}}), ""},
      {"an absolute name", Zip({{"log.json", R"({"id":"x2"})"}, {"/tmp/x", "x"}}), ""},
      {"two entries on another path", Zip({{"log.json", R"({"id":"x3"})"}, {"mongo/a", "1"}, {"mongo/a", "2"}}), ""},
      {"a repeated log.json below the top",
       Zip({{"log.json", R"({"id":"x4"})"}, {"mongo/log.json", "1"}, {"mongo/log.json", "2"}}), ""},
      {"a flipped byte", flipped, "s3cret"},
      {"no zip", "not a zip", ""},
  };
  const size_t folders = FoldersOnDisk();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = Upload(k.package, k.password);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(CodeIn(r), 120240004) << r.body;
    EXPECT_EQ(FoldersOnDisk(), folders);
    auto listed = Call("GET", "/core/backup" + Q(R"({"withCount":true})"), "");
    EXPECT_EQ(listed.Header("count"), "2");  // the backup and its restore
  }
}

TEST_P(BackupTest, RemoteCallsWithARealClient) {
  // The service's providers on a gRPC server of the test's own.
  graph_->grpc_router->SetAccessCheck(AccessCheck());
  app::RegisterProviders(modules_, *graph_->grpc_router);
  http::Settings hs;
  hs.server.grpc.host = "127.0.0.1";
  hs.locale_dir = std::string(getenv("CORE_SOURCE_DIR") ? getenv("CORE_SOURCE_DIR") : ".") + "/locales";
  auto server = rpc::InitGrpcServer(hs, rpc::Grpc{graph_->grpc_router, {}}, nullptr);
  server->Start();
  auto stub = core::BackupService::NewStub(rpc_test::Dial(server->address()));
  const rpc_test::Metadata root{{"x-request-project", project_}, {"authorization", TokenOf(kRoot)}};
  ASSERT_EQ(Post("meters", R"({"id":"a","name":"A"})"), "a");

  api::QueryRequest para;
  para.set_query(R"({"name":"remote"})");
  api::Response reply;
  ASSERT_TRUE(rpc_test::Call(*stub, &core::BackupService::Stub::Export, para, reply, root).ok());
  ASSERT_TRUE(reply.status()) << reply.detail();
  const std::string id = reply.result();  // the bare id
  ASSERT_EQ(id.size(), 24u);
  EXPECT_EQ(json::TextAt(Finished(id), "status"), "succeed");
  api::GetOrDeleteRequest get;
  get.set_id(id);
  ASSERT_TRUE(rpc_test::Call(*stub, &core::BackupService::Stub::Get, get, reply, root).ok());
  EXPECT_EQ(json::TextAt(json::Parse(reply.result()).as_object(), "name"), "remote");
  api::QueryRequest all;
  ASSERT_TRUE(rpc_test::Call(*stub, &core::BackupService::Stub::Query, all, reply, root).ok());
  EXPECT_EQ(json::Parse(reply.result()).as_array().size(), 1u);
  api::UpdateRequest rename;
  rename.set_id(id);
  rename.set_data(R"({"name":"renamed"})");
  ASSERT_TRUE(rpc_test::Call(*stub, &core::BackupService::Stub::Update, rename, reply, root).ok());
  EXPECT_EQ(reply.result(), R"({"status":"ok"})");

  // The download in pieces; the upload of it in pieces of 1,024 bytes after the delete.
  std::string package;
  {
    grpc::ClientContext call;
    rpc_test::AddMetadata(call, root);
    call.AddMetadata("id", id);
    call.AddMetadata("password", "pw");
    auto reader = stub->Download(&call, api::GetOrDeleteRequest());
    core::DownloadFileResponse piece;
    while (reader->Read(&piece)) package += piece.data();
    ASSERT_TRUE(reader->Finish().ok());
  }
  EXPECT_EQ(LocalEntries(package).at(0).name, "log.json");
  // Delete checks its token like the others.
  const rpc_test::Metadata anonymous{{"x-request-project", project_}};
  rpc_test::Call(*stub, &core::BackupService::Stub::Delete, get, reply, anonymous);
  EXPECT_FALSE(reply.status());
  EXPECT_TRUE(fs::exists(Folder(id)));
  ASSERT_TRUE(rpc_test::Call(*stub, &core::BackupService::Stub::Delete, get, reply, root).ok());
  ASSERT_TRUE(reply.status()) << reply.detail();
  EXPECT_FALSE(fs::exists(Folder(id)));
  {
    grpc::ClientContext call;
    rpc_test::AddMetadata(call, root);
    call.AddMetadata("password", "pw");
    api::Response answer;
    auto writer = stub->Upload(&call, &answer);
    core::UploadFileRequest piece;
    for (size_t at = 0; at < package.size(); at += 1024) {
      piece.set_data(package.substr(at, 1024));
      ASSERT_TRUE(writer->Write(piece));
    }
    writer->WritesDone();
    ASSERT_TRUE(writer->Finish().ok());
  }
  EXPECT_EQ(json::TextAt(Body(Call("GET", "/core/backup/" + id, "")).as_object(), "name"), "renamed");
  api::QueryRequest restore;
  restore.set_query(json::Marshal(json::object{{"id", id}, {"name", "back"}}));
  ASSERT_TRUE(rpc_test::Call(*stub, &core::BackupService::Stub::Import, restore, reply, root).ok());
  ASSERT_TRUE(reply.status()) << reply.detail();
  EXPECT_EQ(json::TextAt(Finished(reply.result()), "status"), "succeed");

  // The error ends: a download of no backup, an upload with a wrong password, a user who
  // is not the service.
  {
    grpc::ClientContext call;
    rpc_test::AddMetadata(call, root);
    call.AddMetadata("id", "none");
    auto reader = stub->Download(&call, api::GetOrDeleteRequest());
    core::DownloadFileResponse piece;
    while (reader->Read(&piece)) {
    }
    EXPECT_FALSE(reader->Finish().ok());
  }
  {
    grpc::ClientContext call;
    rpc_test::AddMetadata(call, root);
    call.AddMetadata("password", "wrong");
    api::Response answer;
    auto writer = stub->Upload(&call, &answer);
    core::UploadFileRequest piece;
    piece.set_data(package);
    writer->Write(piece);
    writer->WritesDone();
    EXPECT_FALSE(writer->Finish().ok());
  }
  const rpc_test::Metadata user{{"x-request-project", project_}, {"authorization", TokenOf("u1")}};
  rpc_test::Call(*stub, &core::BackupService::Stub::Query, all, reply, user);
  EXPECT_FALSE(reply.status());
  server->Stop();
}

TEST_P(BackupTest, TreesGoWithTheBackupAndComeBackWhole) {
  const std::string id = Start("export", R"({"name":"with files","item":{"fileServer":true}})");
  ASSERT_EQ(json::TextAt(Finished(id), "status"), "succeed");
  EXPECT_TRUE(fs::exists(Folder(id) + "/fileServer/media/icons/a.svg"));
  std::ofstream(files_ + "/media/icons/a.svg", std::ios::trunc) << "changed";
  std::ofstream(files_ + "/media/new.txt") << "new";
  const std::string run =
      Start("import", json::Marshal(json::object{{"id", id}, {"item", json::object{{"fileServer", true}}}}));
  ASSERT_EQ(json::TextAt(Finished(run), "status"), "succeed");
  std::ifstream in(files_ + "/media/icons/a.svg");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "<svg/>");
  EXPECT_FALSE(fs::exists(files_ + "/media/new.txt"));  // the tree as it was backed up
  // A link in the tree is not followed: the backup fails naming it, and leaves nothing.
  fs::create_symlink("/etc", files_ + "/media/etc");
  const std::string broken = Start("export", R"({"name":"link","item":{"fileServer":true}})");
  const auto failed = Finished(broken);
  EXPECT_EQ(json::TextAt(failed, "status"), "fail");
  EXPECT_NE(json::TextAt(failed, "log").find("media/etc"), std::string::npos) << json::TextAt(failed, "log");
  EXPECT_FALSE(fs::exists(Folder(broken)));
}

TEST_P(BackupTest, TaskManagerRoutes) {
  auto created = Call("POST", "/core/taskmanager", R"({"type":"备份数据","status":"pause","creator":{"id":"u1"},
      "content":{"a":1}})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(Body(created).as_object().at("InsertedID").as_string());
  EXPECT_EQ(id.size(), 24u);
  EXPECT_FALSE(json::TextAt(Task(id), "startTime").empty());
  broker_.Take();
  // Resume of a paused task: the message with the stored content and type.
  ASSERT_EQ(Call("PATCH", "/core/taskmanager/" + id, R"({"status":"ongoing"})").status, 200);
  // Of an ongoing one: none.
  ASSERT_EQ(Call("PATCH", "/core/taskmanager/" + id, R"({"status":"ongoing","progress":0.5})").status, 200);
  int resumes = 0;
  for (const auto& m : broker_.Take()) {
    if (m.topic != "taskmanagerrun/" + project_ + "/" + id) continue;
    ++resumes;
    EXPECT_EQ(json::Parse(m.payload), json::Parse(R"({"content":{"a":1},"type":"备份数据"})"));
  }
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(Task(id).at("progress").to_number<double>(), 0.5);
  auto listed = Call("GET", "/core/taskmanager" + Q(R"({"filter":{"creatorId":"u1"},"withCount":true})"), "");
  EXPECT_EQ(listed.Header("count"), "1");
  EXPECT_EQ(Body(Call("GET", "/core/taskmanager/none", "")).as_object().size(), 0u);
  EXPECT_EQ(Call("DELETE", "/core/taskmanager/" + id, "").status, 200);
  EXPECT_EQ(Call("DELETE", "/core/taskmanager/" + id, "").status, 200);
}

TEST_P(BackupTest, EveryRouteIsForAdministrators) {
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/core/backup/export"},    {"GET", "/core/backup/import"},         {"GET", "/core/backup"},
      {"GET", "/core/backup/download/x"}, {"POST", "/core/backup/upload"},
      {"GET", "/core/backup/x"},         {"PATCH", "/core/backup/x"},            {"DELETE", "/core/backup/x"},
      {"GET", "/core/taskmanager"},      {"POST", "/core/taskmanager"},          {"PATCH", "/core/taskmanager/x"},
      {"PUT", "/core/taskmanager/x"},    {"DELETE", "/core/taskmanager/x"},      {"GET", "/core/taskmanager/x"},
      {"GET", "/core/configDb/collectionNames"}, {"GET", "/core/configDb/download"},
      {"POST", "/core/configDb/upload"},
  };
  for (const auto& [method, path] : routes) {
    SCOPED_TRACE(std::string(method) + " " + path);
    auto r = Call(method, path, "{}", "u1");
    EXPECT_EQ(r.status, 401) << r.body;
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(BackupTest);

// The same service with the platform's flow and data services on a loopback fake: the
// remote parts go with the backup and come back after the local commit.
class RemoteBackupTest : public BackupTest {
 protected:
  void OfferBeforeModules(app::Graph& graph) override {
    BackupTest::OfferBeforeModules(graph);
    for (const char* name : platform::client::Client::kServiceNames) {
      registry_.Set(name, {platform::client::testing::InstanceOf(fake_)});
    }
    const int64_t later = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count() + 86400;
    for (const char* m : {"/vsk.UserService/GetToken", "/core.AppService/GetToken"}) {
      fake_.Script(m, platform::client::testing::TokenReply("service-token", later));
    }
    fake_.Script("/core.LogService/Create", Reply::Of(Response::Ok("{}")));
    fake_.Script("/flow.FlowService/Query", [this](const platform::fakes::ReceivedCall&) {
      std::lock_guard lock(mu_);
      return Reply::Of(Response::Ok(json::Marshal(flows_), static_cast<int64_t>(flows_.size())));
    });
    for (const char* m : {"/flow.FlowTaskService/Query", "/dataService.DataGroupService/Query",
                          "/dataService.DataInterfaceService/Query"}) {
      fake_.Script(m, Reply::Of(Response::Ok("[]", 0)));
    }
    for (const char* m : {"/flow.FlowService/BatchCreate", "/flow.FlowService/Replace", "/flow.FlowService/Delete"}) {
      fake_.Script(m, Reply::Of(Response::Ok("{}")));
    }
    platform::client::Config api;
    api.type = "project";
    api.ak = "ak";
    api.sk = "sk";
    graph.Offer(std::make_shared<platform::client::Client>(api, registry_));
  }
  void SetFlows(const char* flows) {
    std::lock_guard lock(mu_);
    flows_ = json::Parse(flows).as_array();
  }

  platform::fakes::FakeGrpcServer fake_;
  platform::client::testing::MemoryRegistry registry_;
  std::mutex mu_;
  json::array flows_;
};

TEST_P(RemoteBackupTest, RemotePartsComeBackAfterTheLocalCommit) {
  ASSERT_EQ(Post("meters", R"({"id":"a","name":"A"})"), "a");
  // Without the flow and data services deployed their parts are left out.
  const auto dependency = std::dynamic_pointer_cast<setting::logic::DependencyHolder>(
      std::const_pointer_cast<setting::store::Dependency>(graph_->Use<setting::store::Dependency>()));
  ASSERT_TRUE(dependency);
  const json::object local = Manifest(Export());
  for (const auto& part : local.at("parts").as_array()) EXPECT_FALSE(part.as_object().contains("remote"));
  dependency->Set(json::Parse(R"({"server":[{"name":"flow"},{"name":"data-service"}]})").as_object());

  SetFlows(R"([{"id":"f1","name":"F1"},{"id":"f2","name":"F2"}])");
  const std::string id = Export();
  const json::object manifest = Manifest(id);
  std::map<std::string, int64_t> remote;
  for (const auto& part : manifest.at("parts").as_array()) {
    const auto& p = part.as_object();
    if (p.contains("remote")) remote[json::TextAt(p, "name")] = p.at("rows").as_int64();
  }
  EXPECT_EQ(remote, (std::map<std::string, int64_t>{{"dataGroup", 0}, {"dataInterface", 0}, {"flow", 2}, {"flowTask", 0}}));

  // Rule 2: the flow the service still has is replaced, the one it lost created.
  SetFlows(R"([{"id":"f1","name":"changed"},{"id":"f3","name":"F3"}])");
  fake_.ClearCalls();
  auto done = Finished(Restore(id, 2));
  EXPECT_EQ(json::TextAt(done, "status"), "succeed") << json::TextAt(done, "log");
  ASSERT_EQ(fake_.CallCount("/flow.FlowService/Replace"), 1u);
  EXPECT_NE(fake_.LastCall("/flow.FlowService/Replace").Request().find("F1"), std::string::npos);
  ASSERT_EQ(fake_.CallCount("/flow.FlowService/BatchCreate"), 1u);
  const std::string created = fake_.LastCall("/flow.FlowService/BatchCreate").Request();
  EXPECT_NE(created.find("f2"), std::string::npos);
  EXPECT_EQ(created.find("f1"), std::string::npos);
  EXPECT_EQ(fake_.CallCount("/flow.FlowService/Delete"), 0u);

  // Rule 3: the service's flows deleted first, then the backed-up ones created.
  fake_.ClearCalls();
  done = Finished(Restore(id, 3));
  EXPECT_EQ(json::TextAt(done, "status"), "succeed") << json::TextAt(done, "log");
  EXPECT_EQ(fake_.CallCount("/flow.FlowService/Delete"), 2u);
  EXPECT_EQ(fake_.CallCount("/flow.FlowService/Replace"), 0u);

  // The flow service refuses: the task fails naming the part, the local rows stand restored.
  ASSERT_EQ(Call("PATCH", "/core/t/meters/d/a", R"({"name":"A2"})").status, 200);
  fake_.Script("/flow.FlowService/BatchCreate", Reply::Error(14, "flow service away"));
  const std::string run = Restore(id, 3);
  done = Finished(run);
  EXPECT_EQ(json::TextAt(done, "status"), "fail");
  EXPECT_NE(json::TextAt(done, "log").find("还原远程模块[flow]失败，本地数据已还原"), std::string::npos)
      << json::TextAt(done, "log");
  EXPECT_EQ(json::TextAt(Task(run), "status"), "fail");
  EXPECT_EQ(Names("meters"), "a=A");

  // With the services gone from the deployment the restore is refused before any write.
  ASSERT_EQ(Call("PATCH", "/core/t/meters/d/a", R"({"name":"A3"})").status, 200);
  dependency->Set(json::object{});
  done = Finished(Restore(id, 3));
  EXPECT_EQ(json::TextAt(done, "status"), "fail");
  EXPECT_NE(json::TextAt(done, "log").find("服务未部署"), std::string::npos) << json::TextAt(done, "log");
  EXPECT_EQ(Names("meters"), "a=A3");
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RemoteBackupTest);

TEST(TreeCopyTest, PathChecksAndEntries) {
  const std::string root = testing_support::MakeTempDir("tree-copy");
  fs::create_directories(root + "/src/sub");
  std::ofstream(root + "/src/sub/f") << "x";
  struct Case {
    std::string source, destination;
    const char* refusal;  // empty: copied
  };
  const Case cases[] = {
      {root + "/src", root + "\\src\\", "目标文件夹不能是源文件夹"},
      {root + "/src", root + "/src/inner", "目标文件夹不能是源文件夹的子文件夹"},
      {root + "/src", root + "/srcmore", ""},  // a sibling that only begins with the name
      {root + "/none", root + "/out", "源文件夹不存在"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.destination);
    try {
      const auto copied = backup::logic::CopyTree(k.source, k.destination);
      EXPECT_STREQ(k.refusal, "");
      EXPECT_EQ(copied.files, 1);
      EXPECT_TRUE(fs::exists(k.destination + "/sub/f"));
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(k.refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(k.refusal), "");
    }
  }
  EXPECT_FALSE(fs::exists(root + "/out"));
  fs::remove_all(root);
}

// The copies as the other callers see them: path checks and failures at the top answered,
// a failed entry below only logged, no link followed, a file copied over a longer one whole.
TEST(TreeCopyTest, DirAndFileForOtherCallers) {
  const std::string root = testing_support::MakeTempDir("tree-copy");
  fs::create_directories(root + "/src/sub");
  fs::create_directories(root + "/outside");
  std::ofstream(root + "/src/sub/f") << "x";
  std::ofstream(root + "/src/g") << "y";
  fs::permissions(root + "/src/g", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                  fs::perm_options::replace);
  std::ofstream(root + "/outside/secret") << "s";
  fs::create_directory_symlink(root + "/outside", root + "/src/link");
  fs::create_directories(root + "/empty");
  struct Case {
    std::string source, destination;
    const char* refusal;                 // empty: copied
    std::vector<std::string> present;    // below the destination
  };
  const Case cases[] = {
      {root + "/src", root + "\\src\\", "目标文件夹不能是源文件夹", {}},
      {root + "/src", root + "/src/inner", "目标文件夹不能是源文件夹的子文件夹", {}},
      {root + "/src", root + "/srcmore", "", {"sub/f", "g"}},
      {root + "/none", root + "/out", "none", {}},
      {root + "/empty", root + "/empty2", "", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.destination);
    try {
      backup::Dir(k.source, k.destination);
      EXPECT_STREQ(k.refusal, "");
      EXPECT_TRUE(fs::is_directory(k.destination));
      for (const auto& p : k.present) EXPECT_TRUE(fs::exists(k.destination + "/" + p)) << p;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(k.refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(k.refusal), "");
    }
  }
  EXPECT_FALSE(fs::exists(root + "/out"));
  // The link inside the source is neither followed nor copied; the file keeps its bits.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/srcmore/link")));
  EXPECT_EQ(fs::status(root + "/srcmore/g").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  std::ofstream(root + "/long") << "a much longer text";
  backup::File(root + "/src/g", root + "/long");
  std::ifstream in(root + "/long");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "y");
  EXPECT_THROW(backup::File(root + "/none", root + "/x"), std::runtime_error);
  EXPECT_THROW(backup::File(root + "/src/g", root + "/no/such/x"), std::runtime_error);
  fs::remove_all(root);
}

TEST(TaskQueryTest, RelationKeysAndTimes) {
  struct Case {
    const char* filter;
    const char* after;
    bool creator_projected;
  };
  const Case cases[] = {
      {R"({"creatorId":"u1"})", R"({"creator":"u1"})", true},
      {R"({"confirmUserId":{"$in":["a"]},"nodeId":{"a":1}})", R"({"confirmUser":{"$in":["a"]},"nodeId":{"a":1}})",
       false},
      {R"({"$and":[{"tableId":"t","$or":[{"eventHandlerId":"e"}]}]})",
       R"({"$and":[{"table":"t","$or":[{"eventHandler":"e"}]}]})", false},
      {R"({"$or":[{"creatorId":"u"}]})", R"({"$or":[{"creator":"u"}]})", true},
      {R"({"$and":[{"startTime":{"$gte":"2024-03-01"}}]})", R"({"$and":[{"startTime":{"$gte":"2024-03-01"}}]})",
       false},
      {R"({"startTime":{"$gte":"2024-03-01"}})", R"({"startTime":{"$gte":"2024-03-01 00:00:00"}})", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.filter);
    db::QueryOption o;
    o.filter = json::Parse(k.filter).as_object();
    backup::task::PrepareQuery(o);
    EXPECT_EQ(json::value(o.filter), json::Parse(k.after));
    EXPECT_EQ(o.project.contains("creator.id"), k.creator_projected);
  }
}

}  // namespace
