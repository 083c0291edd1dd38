// Backups through their routes on every engine, with the record writes, users and models
// of the service: a round trip under each restore rule, the refused restores that change
// nothing, the slot and the pause of the running job's own task, the records and the task
// manager, and the routes kept for administrators.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/app/config.h"
#include "core/auth/access_check.h"
#include "core/backup/face/copy.h"
#include "core/backup/logic_impl.h"
#include "core/backup/manifest.h"
#include "core/backup/module_file.h"
#include "core/backup/task/logic.h"
#include "core/backup/tree_copy.h"
#include "core/frame/backup/parts.h"
#include "core/role/reads.h"
#include "core/setting/document/dependency.h"
#include "core/app/testing/record_write_front_test_support.h"
#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "core/router/grpc_router.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"
#include "lib/http/query_escape.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/json/fields.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/servers.h"
#include "lib/util/time_text.h"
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

// A part without tables that, when armed, holds the jobs that ask for its tables until
// they are let go: a test then acts while the jobs are known to be running. Armed for
// some projects, it holds only theirs.
class Gate : public backup::Part {
 public:
  std::string Name() const override { return "gate"; }
  std::vector<backup::Table> Tables(const ctx::Context&, const std::string& project) const override {
    std::unique_lock lock(mu_);
    if (Holds(project)) {
      ++entered_;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !Holds(project); });
    }
    return {};
  }
  void Arm(std::set<std::string> projects = {}) {
    std::lock_guard lock(mu_);
    armed_ = true;
    projects_ = std::move(projects);
    entered_ = 0;
  }
  // Until `count` jobs are held.
  bool WaitEntered(int count = 1) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_ >= count; });
  }
  // Lets every job go, or those of one armed project.
  void Release(const std::string& project = "") {
    std::lock_guard lock(mu_);
    if (project.empty()) {
      armed_ = false;
    } else {
      projects_.erase(project);
      armed_ = !projects_.empty();
    }
    changed_.notify_all();
  }

 private:
  bool Holds(const std::string& project) const {
    return armed_ && (projects_.empty() || projects_.count(project) > 0);
  }
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool armed_ = false;
  std::set<std::string> projects_;
  mutable int entered_ = 0;
};

class BackupTest : public FrontTest {
 protected:
  void AddModules(std::set<std::string>& used) override {
    // The domains whose parts a backup takes, beside those the record writes need.
    used.insert({"设置接口", "系统变量存储", "系统变量", "部门存储", "目录存储", "表记录", "站内信", "站点", "组件", "OAuth应用",
                 "备份"});
  }
  std::shared_ptr<const frame::AccessCheck> AccessCheck() override {
    return auth::NewAccessCheck({tokens_, kRoot, client_, role::store::NewAdminCheck(client_)});
  }
  void Configure(app::config::Config& s) override {
    root_ = testing_support::MakeTempDir("backup-root");
    s.backup = root_;
    files_ = root_ + "/files";
    fs::create_directories(files_);
    s.file_server = files_;
    s.media_library_path = "mediaLibrary";
    s.system_default_media_library = "systemDefault";
    s.user_files_path = "userFiles";
    s.svg = files_ + "/svg";
    s.credential_key = kCredentialKey;
    s.max_free_disk_space_for_backup = free_gib_;
  }
  void OfferBeforeModules(frame::Graph& graph) override {
    graph.credential_key = std::make_shared<entity::CredentialKey>(kCredentialKey);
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
    if (second_) second_->http.reset();
    FrontTest::TearDown();
    second_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  static constexpr const char* kCredentialKey = "backup-test-credential-key";

  // A row of a record kind, its table made first (in the test's project when none is named).
  void SaveKind(const entity::Schema& kind, const json::object& doc, const std::string& project = "") {
    const std::string in = project.empty() ? project_ : project;
    client_->UpdateTable(c_, in, kind.TableName(), kind.Table());
    std::vector<db::Record> rows{{kind.ToEntity(doc), &kind.Table()}};
    client_->Save(c_, in, kind.TableName(), &rows);
  }
  // A row of a link table (or of the per-asset records), its columns as given.
  void SaveLink(const entity::Schema& kind, const std::vector<std::pair<std::string, std::string>>& columns) {
    entity::Row link;
    for (const auto& [column, value] : columns) link.Set(column, value);
    client_->UpdateTable(c_, project_, kind.TableName(), kind.Table());
    std::vector<db::Record> rows{{link, &kind.Table()}};
    client_->Create(c_, project_, kind.TableName(), &rows);
  }
  // The ids of the table's rows, in order.
  std::string Ids(const std::string& table, const json::object& filter = {}, const std::string& key = "id") {
    std::string out;
    for (const auto& row : Rows(table, filter, key)) out += (out.empty() ? "" : ",") + json::TextAt(row, key);
    return out;
  }
  // The ids of another project's rows of the table that the filter selects, in order.
  std::string IdsIn(const std::string& project, const std::string& table, const json::object& filter) {
    db::QueryOption option;
    option.filter = filter;
    option.sort = json::object{{"id", 1}};
    db::Holder h;
    client_->FindMany(c_, project, table, std::move(option), &h);
    std::string out;
    for (const auto& row : h.rows) {
      const auto* id = std::get_if<std::string>(&row.Get("id"));
      out += (out.empty() ? "" : ",") + (id ? *id : std::string("?"));
    }
    return out;
  }
  // The operation log's entries of `type`, once `count` of them are stored.
  size_t Entries(const std::string& type, size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t n = 0;
    while ((n = Rows(std::string(entity::LogSchema().TableName()), {{"type", type}}).size()) < count &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return n;
  }

  static json::value Body(const http_test::Reply& r) {
    try {
      return json::Parse(r.body);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  static std::string Q(const std::string& json) { return "?query=" + http::QueryEscape(json); }

  // The service's providers on a gRPC server of the test's own, started.
  std::unique_ptr<rpc::GrpcServer> ServeGrpc() {
    graph_->grpc_router->SetAccessCheck(AccessCheck());
    app::RegisterProviders(modules_, *graph_->grpc_router);
    http::Settings hs;
    hs.server.grpc.host = "127.0.0.1";
    hs.locale_dir = std::string(getenv("CORE_SOURCE_DIR") ? getenv("CORE_SOURCE_DIR") : ".") + "/locales";
    auto server = rpc::InitGrpcServer(hs, rpc::Grpc{graph_->grpc_router, {}}, nullptr);
    server->Start();
    return server;
  }

  // A call by root into `project` (the test's own when empty), to the first instance or
  // to `server`.
  http_test::Reply CallIn(const std::string& project, const std::string& method, const std::string& path,
                          const std::string& body = "", const http_test::EngineServer* server = nullptr,
                          const std::string& user = kRoot) {
    const std::string in = project.empty() ? project_ : project;
    http_test::Options o;
    o.headers = {"x-request-project: " + in, "Content-Type: application/json",
                 "Authorization: Bearer " + tokens_->GenerateToken({"project"}, in, user).GetAccessToken()};
    o.body = body;
    return http_test::Fetch(method, (server ? *server : *http_).Url(path), o);
  }
  // A second project as its registration leaves it: its database, the user tables and its
  // root user. Dropped with the test's own.
  std::string OtherProject() {
    const std::string other = project_ + "_b";
    client_->CreateDB(other);
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema()}) {
      client_->UpdateTable(c_, other, kind->TableName(), kind->Table());
    }
    std::vector<db::Record> rows{{entity::UserSchema().ToEntity(json::object{{"id", kRoot}, {"name", kRoot}}),
                                  &entity::UserSchema().Table()}};
    client_->Save(c_, other, "user", &rows);
    return other;
  }

  // Starts an export or import as `user` in `project` (the test's own when empty) and
  // answers its id.
  std::string Start(const std::string& kind, const std::string& query, const std::string& project = "",
                    const std::string& user = kRoot) {
    auto r = CallIn(project, "GET", "/core/backup/" + kind + Q(query), "", nullptr, user);
    // The job before frees the slot just after its task's last write.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (r.status == 400 && r.body.find("一次仅能有一个备份任务") != std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r = CallIn(project, "GET", "/core/backup/" + kind + Q(query), "", nullptr, user);
    }
    EXPECT_EQ(r.status, 200) << r.body;
    const json::value v = Body(r);
    return v.is_object() && v.as_object().contains("id") ? std::string(v.as_object().at("id").as_string()) : "";
  }
  // The record once its job ended.
  json::object Finished(const std::string& id, const std::string& project = "") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    json::object doc;
    while (std::chrono::steady_clock::now() < until) {
      doc = Body(CallIn(project, "GET", "/core/backup/" + id)).as_object();
      const std::string status = json::TextAt(doc, "status");
      if (!status.empty() && status != "running") {
        // The task is written after the record: wait for it too.
        const auto task = Body(CallIn(project, "GET", "/core/taskmanager/" + id)).as_object();
        if (json::TextAt(task, "status") != "ongoing") return doc;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the job of " << id << " did not end";
    return doc;
  }
  json::object Task(const std::string& id, const std::string& project = "") {
    return Body(CallIn(project, "GET", "/core/taskmanager/" + id)).as_object();
  }
  json::object Record(const std::string& id, const std::string& project = "") {
    return Body(CallIn(project, "GET", "/core/backup/" + id)).as_object();
  }
  // The job `id` ended by its pause: its record and its task say so.
  void ExpectPaused(const std::string& id) {
    const auto done = Finished(id);
    EXPECT_EQ(json::TextAt(done, "status"), "pause");
    EXPECT_EQ(json::TextAt(done, "log"), "手动终止任务！");
    EXPECT_EQ(json::TextAt(Task(id), "status"), "pause");
  }

  // The backup `id` of project `from` as an upload would leave it in project `to`: its
  // folder and its record.
  void CopyBackup(const std::string& id, const std::string& from, const std::string& to) {
    fs::create_directories(root_ + "/" + to);
    fs::copy(root_ + "/" + from + "/" + id, root_ + "/" + to + "/" + id, fs::copy_options::recursive);
    const entity::Schema& kind = entity::BackupSchema();
    client_->UpdateTable(c_, to, kind.TableName(), kind.Table());
    db::Holder h;
    h.type = &kind.Table();
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    client_->FindFilter(c_, from, kind.TableName(), std::move(q), &h);
    std::vector<db::Record> rows;
    for (auto& row : h.rows) rows.push_back({std::move(row), &kind.Table()});
    client_->Save(c_, to, kind.TableName(), &rows);
  }
  // A record of a finished export `id` in the test's project, for a folder the test made.
  void RecordFinished(const std::string& id) {
    const entity::Schema& kind = entity::BackupSchema();
    std::vector<db::Record> rows{
        {kind.ToEntity(json::object{{"id", id}, {"name", id}, {"status", "succeed"}, {"type", "export"}}),
         &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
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
  // The manifest written as given, or (`sign`) as this deployment's service would sign it
  // over the folder as it stands.
  void SaveManifest(const std::string& id, json::object m, bool sign = true) {
    if (sign) {
      backup::logic::SignManifest(m, backup::logic::HashFolder(Folder(id)), backup::logic::ManifestKey(kCredentialKey));
    }
    std::ofstream(Folder(id) + "/mongo/manifest.json", std::ios::trunc) << json::Marshal(m);
  }
  // The first page of the part's module file (a one-table part) rewritten by `edit`, its
  // entry in `manifest` made to agree.
  void RewritePart(const std::string& id, json::object& manifest, const std::string& part,
                   const std::function<void(json::array& rows)>& edit) {
    const std::string file = Folder(id) + "/mongo/" + part + ".json";
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    const std::string all = text.str();
    json::value page = json::Parse(all.substr(2, all.find('\n', 2) - 2));
    auto& rows = page.as_object()["rows"].as_array();
    edit(rows);
    std::ofstream(file, std::ios::trunc) << "[\n" << json::Marshal(page) << "\n]\n";
    for (auto& p : manifest["parts"].as_array()) {
      if (json::TextAt(p.as_object(), "name") != part) continue;
      p.as_object()["tables"].as_array()[0].as_object()["rows"] = static_cast<int64_t>(rows.size());
      p.as_object()["sha256"] = backup::logic::FileSha256(file);
    }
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

  // A form of `fields` and the file (none when empty) posted to `path` by root.
  http_test::Reply PostForm(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                            const std::string& file, const std::string& file_name) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project_, std::string("Content-Type: ") + http_test::kMultipartType,
                 "Authorization: Bearer " + TokenOf(kRoot)};
    o.body = http_test::MultipartBody(fields, file, file_name);
    return http_test::Fetch("POST", http_->Url(path), o);
  }
  http_test::Reply Upload(const std::string& package, const std::string& password) {
    return PostForm("/core/backup/upload?password=" + password, {}, package, "backup.zip");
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
  // A package python3's zipfile writes: log.json of `id`, then an entry `name` of `content`
  // with the Unix mode `mode` (octal digits, e.g. "120777" for a symbolic link).
  std::string PythonZip(const std::string& id, const std::string& name, const std::string& content,
                        const std::string& mode) const {
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('log.json', '{\"id\":\"' + sys.argv[2] + '\"}')\n"
        "    i = zipfile.ZipInfo(sys.argv[3])\n"
        "    i.create_system = 3\n"
        "    i.external_attr = int(sys.argv[5], 8) << 16\n"
        "    z.writestr(i, sys.argv[4])\n";
    return PythonPackage(script, id + " '" + name + "' '" + content + "' " + mode);
  }
  // The package the python3 script writes into the file its first argument names.
  std::string PythonPackage(const std::string& script, const std::string& args) const {
    const std::string file = root_ + "/python.zip", program = root_ + "/make_zip.py";
    std::ofstream(program) << script;
    std::string out;
    if (std::system(("python3 " + program + " " + file + " " + args).c_str()) == 0) {
      std::ifstream in(file, std::ios::binary);
      out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(file);
    fs::remove(program);
    return out;
  }
  // A package python3's zipfile writes: a genuine log.json of `id`, then `mib` MiB of zeros,
  // which Deflate shrinks a thousandfold.
  std::string Bomb(const std::string& id, int mib) const {
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('log.json', '{\"id\":\"' + sys.argv[2] + '\",\"status\":\"succeed\",\"type\":\"export\"}')\n"
        "    z.writestr('mongo/manifest.json', '{}')\n"
        "    with z.open('mongo/zeros', 'w') as f:\n"
        "        for _ in range(int(sys.argv[3])): f.write(bytes(1 << 20))\n";
    return PythonPackage(script, id + " " + std::to_string(mib));
  }
  // Every entry below the project's backup folder, files and folders.
  size_t EntriesOnDisk() const {
    size_t n = 0;
    if (!fs::exists(root_ + "/" + project_)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(root_ + "/" + project_)) n += e.exists() ? 1 : 0;
    return n;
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
  uint64_t free_gib_ = 0;         // the room an export needs (0: the default 10 GiB)
  std::optional<Instance> second_;  // an instance of other settings, over the same stores
};

TEST_P(BackupTest, RoundTripUnderEachRule) {
  SaveUser("admin", true);
  ASSERT_EQ(Post("meters", R"({"id":"a","name":"A"})"), "a");
  ASSERT_EQ(Post("meters", R"({"id":"b","name":"B"})"), "b");
  ASSERT_EQ(Names("meters"), "a=A,b=B");
  // u1 with a role and a department, a dashboard, and an OAuth app whose secret the
  // service stores sealed.
  SaveKind(entity::RoleSchema(), json::object{{"id", "r1"}, {"name", "R1"}});
  SaveKind(entity::DeptSchema(), json::object{{"id", "d1"}, {"name", "D1"}});
  SaveLink(entity::UserRole(), {{"userId", "u1"}, {"roleId", "r1"}});
  SaveLink(entity::UserDept(), {{"userId", "u1"}, {"departmentId", "d1"}, {"tableId", ""}});
  SaveKind(entity::DashboardSchema(), json::object{{"id", "dash1"}, {"name", "D"}});
  SaveFocus("meters", "a", "u1");
  SaveLink(entity::TableRecord(), {{"id", "tr1"}, {"tableInfoID", "meters"}, {"tableDataID", "a"}});
  // The settings, with a mail password the service stores sealed.
  auto put = Call("PUT", "/core/setting", R"({"name":"S","email":{"host":"mail","password":"mail-pw-9"}})");
  ASSERT_EQ(put.status, 200) << put.body;
  const std::string mail = json::Marshal(Rows("setting").at(0).at("email"));
  ASSERT_EQ(mail.find("mail-pw-9"), std::string::npos) << mail;
  auto app = Call("POST", "/core/oauthApp", R"({"id":"o1","name":"app"})");
  ASSERT_EQ(app.status, 200) << app.body;
  const std::string sealed = json::TextAt(Rows("oauth_app").at(0), "clientsecret");
  const std::string secret = entity::CredentialKey(kCredentialKey).Decrypt(sealed);
  ASSERT_FALSE(secret.empty());
  ASSERT_EQ(sealed.find(secret), std::string::npos);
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
  // The secret went into the backup in its stored form.
  {
    std::ifstream in(Folder(id) + "/mongo/oauthApp.json");
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(file.find(sealed), std::string::npos);
    EXPECT_EQ(file.find(secret), std::string::npos);
  }
  EXPECT_EQ(Entries("备份数据", 1), 1u);

  // Changes after the backup, undone or kept by the rules.
  ASSERT_EQ(Call("PATCH", "/core/t/meters/d/a", R"({"name":"A2"})").status, 200);
  ASSERT_EQ(Call("DELETE", "/core/t/meters/d/b", "").status, 200);
  ASSERT_EQ(Post("meters", R"({"id":"c","name":"C"})"), "c");
  Rename("u1", "renamed");
  {
    db::Record role{entity::RoleSchema().ToEntity(json::object{{"id", "r1"}, {"name", "R-changed"}}),
                    &entity::RoleSchema().Table()};
    client_->UpdateModel(c_, project_, "role", role);
  }
  client_->DeleteByID(c_, project_, "dashboard", "dash1");
  SaveKind(entity::DashboardSchema(), json::object{{"id", "dash2"}, {"name", "D2"}});
  client_->DeleteByID(c_, project_, "table_record", "tr1");
  SaveLink(entity::TableRecord(), {{"id", "tr2"}, {"tableInfoID", "meters"}, {"tableDataID", "a"}});
  {
    db::QueryOption links;
    links.filter = json::object{{"userId", "u1"}};
    client_->DeleteFilter(c_, project_, "user_dept", std::move(links));
    db::QueryOption focus;
    focus.filter = json::object{{"userId", "u1"}};
    client_->DeleteFilter(c_, project_, "table_data_focus", std::move(focus));
  }
  ASSERT_TRUE(Rows("table_data_focus", {{"userId", "u1"}}, "userId").empty());
  ASSERT_EQ(Call("DELETE", "/core/oauthApp/o1", "").status, 200);
  ASSERT_TRUE(Rows("oauth_app").empty());
  ASSERT_EQ(Call("PATCH", "/core/setting", R"({"name":"S2"})").status, 200);
  ASSERT_EQ(json::TextAt(Body(Call("GET", "/core/setting", "")).as_object(), "name"), "S2");

  struct Case {
    int rule;
    const char* records;
    const char* user;
    const char* role;
    const char* dashboards;
    const char* setting;
    const char* assets;  // per-asset rows
  };
  const Case cases[] = {
      {1, "a=A2,b=B,c=C", "renamed", "R-changed", "dash1,dash2", "S2", "tr1,tr2"},  // only what the project lacks
      {2, "a=A,b=B,c=C", "u1", "R1", "dash1,dash2", "S", "tr1,tr2"},  // what it has replaced, the rest created
      {3, "a=A,b=B", "u1", "R1", "dash1", "S", "tr1"},                // the part's rows deleted first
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
    EXPECT_EQ(json::TextAt(Rows("role", {{"id", "r1"}}).at(0), "name"), k.role);
    EXPECT_EQ(Ids("user_role", {{"userId", "u1"}}, "roleId"), "r1");
    EXPECT_EQ(Ids("user_dept", {{"userId", "u1"}}, "departmentId"), "d1");
    EXPECT_EQ(Ids("dashboard"), k.dashboards);
    EXPECT_EQ(Ids("table_record", {{"id", json::object{{"$in", json::array{"tr1", "tr2"}}}}}), k.assets);
    EXPECT_EQ(Ids("table_data_focus", {{"userId", "u1"}}, "tableDataId"), "a") << "u1's focus on record a";
    // The settings read through the service (its cache) agree with the table; the mail
    // password is back in its stored form.
    EXPECT_EQ(json::TextAt(Body(Call("GET", "/core/setting", "")).as_object(), "name"), k.setting);
    EXPECT_EQ(json::Marshal(Rows("setting").at(0).at("email")), mail);
    // The app's secret is back as it was stored, and the service opens it.
    ASSERT_EQ(Rows("oauth_app").size(), 1u);
    EXPECT_EQ(json::TextAt(Rows("oauth_app").at(0), "clientsecret"), sealed);
    auto read_app = Call("GET", "/core/oauthApp/o1", "");
    EXPECT_EQ(read_app.status, 200) << read_app.body;
    EXPECT_EQ(json::TextAt(Body(read_app).as_object(), "name"), "app");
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
  // One operation log entry per run, the log being no part of a backup.
  EXPECT_EQ(Entries("还原数据", 3), 3u);
  EXPECT_EQ(Entries("备份数据", 1), 1u);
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
      }
      // Writes between the export's reads, not instead of its own: SQLite hands its one
      // write lock to no waiter in turn, and a writer without a pause kept it from the job.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

  auto rewrite_cycle = [&](json::object& m, const std::function<void(json::array& rows)>& edit) {
    RewritePart(id, m, "backupCycle", edit);
  };
  struct Case {
    const char* name;
    std::function<void(json::object& manifest)> change;
    const char* log;    // a part of the failure the record keeps
    bool sign = true;   // the manifest signed as the service signs it (else as changed)
  };
  const std::string extra = Folder(id) + "/mongo/extra.json";
  const Case cases[] = {
      // Edits made outside the service: its key signs no manifest but its own.
      {"an edit the service did not sign",
       [&](json::object& m) { rewrite_cycle(m, [](json::array& rows) { rows[0].as_object()["name"] = "别的"; }); },
       "签名不符", false},
      {"a file the manifest does not list", [&](json::object&) { std::ofstream(extra) << "[\n]\n"; }, "不在清单中",
       false},
      {"the first format, unsigned", [](json::object& m) { m["format"] = 1; }, "没有签名"},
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
       [&](json::object& m) { rewrite_cycle(m, [](json::array& rows) { rows.push_back(rows[0]); }); }, ""},
      // Refused by the checks: a text column holding a number, a flag holding a text.
      {"a number for a text",
       [&](json::object& m) { rewrite_cycle(m, [](json::array& rows) { rows[0].as_object()["name"] = 5; }); },
       "值类型不符"},
      {"a text for a flag",
       [&](json::object& m) { rewrite_cycle(m, [](json::array& rows) { rows[0].as_object()["disable"] = "no"; }); },
       "值类型不符"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    json::object m = json::Parse(pristine).as_object();
    k.change(m);
    SaveManifest(id, m, k.sign);
    const std::string run = Restore(id, 3);
    const auto done = Finished(run);
    EXPECT_EQ(json::TextAt(done, "status"), "fail");
    EXPECT_NE(json::TextAt(done, "log").find(k.log), std::string::npos) << json::TextAt(done, "log");
    EXPECT_EQ(json::TextAt(Task(run), "status"), "fail");
    EXPECT_EQ(Dump(), before);
    std::ofstream(cycle_file, std::ios::trunc) << cycle_text;
    fs::remove(extra);
  }
  // A pause of the restore before its commit: it ends paused and changes nothing.
  SaveManifest(id, json::Parse(pristine).as_object(), false);
  gate_->Arm();
  const std::string paused = Restore(id, 3);
  ASSERT_TRUE(gate_->WaitEntered());
  ASSERT_EQ(Call("PATCH", "/core/taskmanager/" + paused, R"({"status":"pause"})").status, 200);
  gate_->Release();
  ExpectPaused(paused);
  EXPECT_EQ(Dump(), before);

  // The pristine backup still restores.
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
  ExpectPaused(id);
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

// Two projects back up at once; the project's slot holds across two instances over one
// database and Redis: a second job of a project is refused through either, the sweep of the
// other instance leaves the live jobs alone and ends only the one a dead process left, and
// a pause through the other instance stops the one job it names.
TEST_P(BackupTest, ProjectsSideBySideAndOneSlotPerProjectAcrossInstances) {
  const std::string other = OtherProject();
  second_.emplace(Serve(client_, /*own_hooks=*/true));
  gate_->Arm({project_, other});
  const std::string mine = Start("export", R"({"name":"mine"})");
  const std::string theirs = Start("export", R"({"name":"theirs"})", other);
  ASSERT_TRUE(gate_->WaitEntered(2)) << "both projects' jobs run at once";
  for (const auto* server : {http_.get(), second_->http.get()}) {
    for (const std::string& project : {project_, other}) {
      SCOPED_TRACE(project + (server == http_.get() ? " first" : " second"));
      auto r = CallIn(project, "GET", "/core/backup/export" + Q(R"({"name":"again"})"), "", server);
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(CodeIn(r), 120240001);
      EXPECT_NE(r.body.find("一次仅能有一个备份任务"), std::string::npos) << r.body;
    }
  }

  // What a process killed during its export leaves: its record, its task, a partial
  // folder, and an upload's staging.
  const std::string dead = "0123456789abcdef01234567";
  SaveKind(entity::BackupSchema(), json::object{{"id", dead}, {"name", "dead"}, {"status", "running"}, {"type", "export"}});
  SaveKind(entity::TaskManagerSchema(), json::object{{"id", dead}, {"type", "备份数据"}, {"status", "ongoing"}});
  fs::create_directories(Folder(dead) + "/mongo");
  std::ofstream(Folder(dead) + "/mongo/user.json") << "[\n";
  const std::string staging = root_ + "/" + project_ + "/0b7e4a2c-1d3f-4e5a-9b6c-7d8e9f0a1b2c";
  fs::create_directories(staging);
  std::ofstream(staging + "/log.json") << "{}";
  const auto sweep = second_->graph->Use<const backup::logic::Backup>();
  for (const std::string& project : {project_, other}) sweep->EndAbandoned(ctx::Background(), project);
  EXPECT_EQ(json::TextAt(Record(dead), "status"), "fail");
  EXPECT_EQ(json::TextAt(Record(dead), "log"), backup::logic::kAbandoned);
  EXPECT_EQ(json::TextAt(Task(dead), "status"), "fail");
  EXPECT_EQ(json::Marshal(Task(dead).at("content")), json::Marshal(json::object{{"error", backup::logic::kAbandoned}}));
  EXPECT_FALSE(fs::exists(Folder(dead))) << "no partial backup stays";
  EXPECT_FALSE(fs::exists(staging)) << "no upload holds it";
  for (const auto& [id, project] : {std::pair{mine, project_}, std::pair{theirs, other}}) {
    SCOPED_TRACE(project);
    EXPECT_EQ(json::TextAt(Record(id, project), "status"), "running") << "a live job is left alone";
    EXPECT_EQ(json::TextAt(Task(id, project), "status"), "ongoing");
  }

  // The pause through the other instance stops this project's job; the other project's
  // job runs on to its end.
  ASSERT_EQ(CallIn(project_, "PATCH", "/core/taskmanager/" + mine, R"({"status":"pause"})", second_->http.get()).status,
            200);
  gate_->Release(project_);
  ExpectPaused(mine);
  EXPECT_EQ(json::TextAt(Task(theirs, other), "status"), "ongoing");
  gate_->Release();
  const auto done = Finished(theirs, other);
  EXPECT_EQ(json::TextAt(done, "status"), "succeed");
  EXPECT_TRUE(fs::exists(json::TextAt(done, "path") + "/" + backup::logic::kManifestFile)) << json::Marshal(done);
}

// A project's backup restores into a freshly registered project, whose own rows hold the
// same unique names under other ids: under rule 1 they stay, under 2 and 3 the backed-up
// rows take their place. A unique value the backup itself holds twice fails the restore
// naming the part, the table and the key, in the service's words alone.
TEST_P(BackupTest, ABackupRestoresIntoAFreshProject) {
  SaveKind(entity::RoleSchema(), json::object{{"id", "r1"}, {"name", "Operators"}});
  SaveKind(entity::RoleSchema(), json::object{{"id", "r2"}, {"name", "Managers"}});
  ASSERT_EQ(Call("PUT", "/core/setting", R"({"name":"Plant"})").status, 200);
  const std::string setting = json::TextAt(Rows("setting").at(0), "id");
  // A model id of every character a model id may take beside letters and digits.
  const std::string odd = "zz-阀门!$():_1";
  SaveModel(json::object{{"id", odd}, {"title", "Odd"}, {"schema", json::object{{"properties", json::object{}}}}});
  const std::string id = Export();
  const json::object original = Record(id);
  const std::string package = Call("GET", "/core/backup/download/" + id, "").body;
  json::object all_rules;
  const json::object manifest = Manifest(id);

  struct Case {
    int rule;
    const char* role;     // the id of the role named "Operators"
    bool setting_kept;    // the fresh project's settings row stays
  };
  for (const Case& k : {Case{1, "c-role", true}, Case{2, "r1", false}, Case{3, "r1", false}}) {
    SCOPED_TRACE(k.rule);
    client_->DropDB(project_ + "_b");
    fs::remove_all(root_ + "/" + project_ + "_b");
    const std::string fresh = OtherProject();
    SaveKind(entity::RoleSchema(), json::object{{"id", "c-role"}, {"name", "Operators"}}, fresh);
    // The same name in other letter case, which some engines hold for the same key.
    SaveKind(entity::RoleSchema(), json::object{{"id", "c-case"}, {"name", "MANAGERS"}}, fresh);
    SaveKind(entity::SettingSchema(), json::object{{"id", "c-set"}, {"name", "Plant"}}, fresh);
    http_test::Options o;
    o.headers = {"x-request-project: " + fresh, std::string("Content-Type: ") + http_test::kMultipartType,
                 "Authorization: Bearer " + tokens_->GenerateToken({"project"}, fresh, kRoot).GetAccessToken()};
    o.body = http_test::MultipartBody({}, package, "backup.zip");
    auto up = http_test::Fetch("POST", http_->Url("/core/backup/upload"), o);
    ASSERT_EQ(up.status, 200) << up.body;
    // The uploaded record keeps the times of the backup it stands for.
    const json::object uploaded = Record(id, fresh);
    for (const char* time : {"createTime", "updateTime"}) {
      EXPECT_EQ(util::timex::ParseRFC3339(json::TextAt(uploaded, time)).Unix(),
                util::timex::ParseRFC3339(json::TextAt(original, time)).Unix())
          << time;
    }

    json::object rules;
    for (const auto& part : manifest.at("parts").as_array()) rules[part.as_object().at("name").as_string()] = k.rule;
    const std::string run =
        Start("import", json::Marshal(json::object{{"id", id}, {"name", "r"}, {"moduleRules", rules}}), fresh);
    const auto done = Finished(run, fresh);
    EXPECT_EQ(json::TextAt(done, "status"), "succeed") << json::TextAt(done, "log");
    EXPECT_EQ(IdsIn(fresh, "role", {{"name", "Operators"}}), k.role);
    EXPECT_EQ(IdsIn(fresh, "setting", {{"name", "Plant"}}), k.setting_kept ? "c-set" : setting);
    EXPECT_EQ(IdsIn(fresh, "table", {{"id", odd}}), odd) << "the model of that id came along";
  }

  // Two backed-up roles of one name: the restore fails before its commit, in the service's
  // words.
  json::object edited = manifest;
  RewritePart(id, edited, "role", [](json::array& rows) {
    json::object twin = rows.at(0).as_object();
    twin["id"] = "r9";
    rows.push_back(twin);
  });
  SaveManifest(id, edited);
  const std::string before = IdsIn(project_, "role", {});
  const std::string run = Restore(id, 3);
  const auto failed = Finished(run);
  EXPECT_EQ(json::TextAt(failed, "status"), "fail");
  const std::string log = json::TextAt(failed, "log");
  EXPECT_EQ(log, "还原模块[role]的表[role]失败：备份中有多条记录的[name]相同");
  EXPECT_EQ(json::TextAt(Task(run).at("content").as_object(), "error"), log);
  EXPECT_EQ(IdsIn(project_, "role", {}), before);
}

// An instance that asks for more room than the disk has refuses the export before it starts:
// no record, no task, no folder.
TEST_P(BackupTest, TooLittleRoomRefusesTheExport) {
  free_gib_ = uint64_t{1} << 30;  // an exbibyte
  second_.emplace(Serve(client_, /*own_hooks=*/true));
  auto r = CallAt(*second_->http, "GET", "/core/backup/export" + Q(R"({"name":"big"})"), "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(CodeIn(r), 120240001) << r.body;
  EXPECT_NE(r.body.find("不会备份"), std::string::npos) << r.body;
  EXPECT_EQ(Call("GET", "/core/backup" + Q(R"({"withCount":true})"), "").Header("count"), "0");
  EXPECT_EQ(Call("GET", "/core/taskmanager" + Q(R"({"withCount":true})"), "").Header("count"), "0");
  EXPECT_EQ(FoldersOnDisk(), 0u);
  // The default asks for 10 GiB, which this machine has.
  EXPECT_EQ(json::TextAt(Finished(Start("export", R"({"name":"fits"})")), "status"), "succeed");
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
      {"GET", "/core/configDb/download?collections=abc", "", 400, 400, ""},
      {"GET", "/core/configDb/download?collections=%5B1%5D", "", 400, 400, "collections"},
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
  // The configuration upload checks its form and stores nothing.
  struct Form {
    const char* what;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string file;
    long status;
    const char* answer;
  } forms[] = {
      {"no file", {{"collections", "[]"}}, "", 400, "\"code\":400"},
      {"no collections", {}, "{}", 400, "\"code\":400"},
      {"collections not of texts", {{"collections", "[1]"}}, "{}", 400, "\"code\":400"},
      {"a file and its collections", {{"collections", R"(["user"])"}}, "{}", 200, R"({"status":"OK"})"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    auto r = PostForm("/core/configDb/upload", f.fields, f.file, "config.json");
    EXPECT_EQ(r.status, f.status) << r.body;
    EXPECT_NE(r.body.find(f.answer), std::string::npos) << r.body;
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
  bool aes_field = false;  // the WinZip AES extra field (0x9901), version AE-2, AES-256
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
    const size_t extra = at + 30 + e.name.size();
    for (size_t x = extra; x + 4 <= extra + u16(at + 28) && x + 11 <= zip.size(); x += 4 + u16(x + 2)) {
      if (u16(x) == 0x9901) e.aes_field = u16(x + 4) == 2 && zip.substr(x + 6, 2) == "AE" && uint8_t(zip[x + 8]) == 3;
    }
    out.push_back(e);
  }
  return out;
}

TEST_P(BackupTest, PackagesInAndOut) {
  testing_support::CapturedLog log;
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
    EXPECT_FALSE(e.aes_field) << e.name;
  }
  auto sealed = Call("GET", "/core/backup/download/" + id + "?password=s3cret", "");
  ASSERT_EQ(sealed.status, 200);
  for (const auto& e : LocalEntries(sealed.body)) {
    EXPECT_EQ(e.method, 99) << e.name;  // WinZip AES
    EXPECT_TRUE(e.aes_field) << e.name;
    EXPECT_FALSE(e.times) << e.name;
  }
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
      {"a link entry", PythonZip("x5", "mongo/link", "/etc/passwd", "120777"), ""},
      {"a name beyond the limit", Zip({{"log.json", R"({"id":"x6"})"}, {"mongo/" + std::string(1100, 'n'), "x"}}), ""},
      {"a flipped byte", flipped, "s3cret"},
      {"no zip", "not a zip", ""},
  };
  const size_t folders = FoldersOnDisk();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_FALSE(k.package.empty());
    auto r = Upload(k.package, k.password);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(CodeIn(r), 120240004) << r.body;
    if (std::string(k.password).size() > 3) {
      EXPECT_EQ(r.body.find(k.password), std::string::npos) << "the password in the answer: " << r.body;
    }
    EXPECT_EQ(FoldersOnDisk(), folders);
    auto listed = Call("GET", "/core/backup" + Q(R"({"withCount":true})"), "");
    EXPECT_EQ(listed.Header("count"), "2");  // the backup and its restore
  }
  // The package's password is in no line the service logged.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// An upload unpacks to no more than the smallest of its bounds: a package that inflates a
// thousandfold is refused from its central directory, before a byte is written, as is one
// past the room the disk keeps for backups; the service's own backup, however well its
// rows compress, comes in.
TEST_P(BackupTest, UploadsCannotFillTheDisk) {
  // Rows much alike, as a project's own often are.
  std::vector<db::Record> roles;
  for (int i = 0; i < 3000; ++i) {
    roles.push_back({entity::RoleSchema().ToEntity(json::object{{"id", "role-" + std::to_string(100000 + i)},
                                                               {"name", "operator " + std::to_string(100000 + i)}}),
                     &entity::RoleSchema().Table()});
  }
  client_->UpdateTable(c_, project_, "role", entity::RoleSchema().Table());
  client_->Create(c_, project_, "role", &roles);
  const std::string id = Export();
  const std::string package = Call("GET", "/core/backup/download/" + id, "").body;
  ASSERT_EQ(Call("DELETE", "/core/backup/" + id, "").status, 200);
  const size_t entries = EntriesOnDisk();

  const std::string bomb = Bomb("b0mb", 64);
  ASSERT_FALSE(bomb.empty());
  ASSERT_LT(bomb.size() * 200, uint64_t{64} << 20) << "the bomb inflates beyond the ratio";
  auto refused = Upload(bomb, "");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(CodeIn(refused), 120240004) << refused.body;
  for (const std::string& named : {std::string("备份包大小的200倍"), std::to_string(bomb.size() * 200),
                                   std::to_string(bomb.size())}) {
    EXPECT_NE(refused.body.find(named), std::string::npos) << named << " in " << refused.body;
  }
  EXPECT_EQ(EntriesOnDisk(), entries) << "nothing of the bomb stays on disk";
  EXPECT_TRUE(Record("b0mb").empty());

  // An instance that keeps more room than the disk has takes no upload at all.
  free_gib_ = uint64_t{1} << 30;
  second_.emplace(Serve(client_, /*own_hooks=*/true));
  http_test::Options o;
  o.headers = {"x-request-project: " + project_, std::string("Content-Type: ") + http_test::kMultipartType,
               "Authorization: Bearer " + TokenOf(kRoot)};
  o.body = http_test::MultipartBody({}, package, "backup.zip");
  auto full = http_test::Fetch("POST", second_->http->Url("/core/backup/upload"), o);
  EXPECT_EQ(full.status, 400);
  EXPECT_EQ(CodeIn(full), 120240004) << full.body;
  EXPECT_NE(full.body.find("剩余空间"), std::string::npos) << full.body;
  EXPECT_EQ(EntriesOnDisk(), entries);

  // The genuine package, on the instance with the default reserve.
  auto up = Upload(package, "");
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(json::TextAt(Record(id), "status"), "succeed");
}

// Only a backup that ended well, with its manifest, leaves by download or comes back by a
// restore: one still running (or made to look so), or one whose manifest is gone or
// broken, answers 120240005 and its restore fails, changing nothing.
TEST_P(BackupTest, OnlyWholeBackupsAreDownloadedOrRestored) {
  ASSERT_EQ(Post("meters", R"({"id":"a","name":"A"})"), "a");
  const std::string id = Export();
  ASSERT_EQ(Call("PATCH", "/core/t/meters/d/a", R"({"name":"A2"})").status, 200);
  const std::string manifest = json::Marshal(Manifest(id));
  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
  };
  const Case cases[] = {
      {"a record marked running",
       [&] { ASSERT_EQ(Call("PATCH", "/core/backup/" + id, R"({"status":"running"})").status, 200); },
       [&] { ASSERT_EQ(Call("PATCH", "/core/backup/" + id, R"({"status":"succeed"})").status, 200); }},
      {"a failed record",
       [&] { ASSERT_EQ(Call("PATCH", "/core/backup/" + id, R"({"status":"fail"})").status, 200); },
       [&] { ASSERT_EQ(Call("PATCH", "/core/backup/" + id, R"({"status":"succeed"})").status, 200); }},
      {"no manifest", [&] { fs::remove(Folder(id) + "/mongo/manifest.json"); },
       [&] { std::ofstream(Folder(id) + "/mongo/manifest.json") << manifest; }},
      {"a broken manifest", [&] { std::ofstream(Folder(id) + "/mongo/manifest.json", std::ios::trunc) << "{\"parts\":["; },
       [&] { std::ofstream(Folder(id) + "/mongo/manifest.json", std::ios::trunc) << manifest; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.spoil();
    auto r = Call("GET", "/core/backup/download/" + id, "");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(CodeIn(r), 120240005) << r.body;
    const std::string run = Start("import", json::Marshal(json::object{{"id", id}, {"name", "r"}}));
    EXPECT_EQ(json::TextAt(Finished(run), "status"), "fail");
    EXPECT_EQ(json::TextAt(Task(run), "status"), "fail");
    EXPECT_EQ(Names("meters"), "a=A2");
    k.mend();
  }
  EXPECT_EQ(Call("GET", "/core/backup/download/" + id, "").status, 200);
  EXPECT_EQ(json::TextAt(Finished(Start("import", json::Marshal(json::object{{"id", id}, {"name", "r"}}))), "status"),
            "succeed");
  EXPECT_EQ(Names("meters"), "a=A");
}

// Bytes Deflate cannot shrink, far more than the socket buffers between server and client.
std::string Incompressible(size_t size) {
  std::mt19937_64 random(7);
  std::string bytes(size, '\0');
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    const uint64_t v = random();
    std::memcpy(&bytes[at], &v, 8);
  }
  return bytes;
}

// An answer read through a plain socket to the end the server makes; `after_first` runs once
// the first bytes are in, while the server still writes.
std::string ReadToTheEnd(int port, const std::string& request, const std::function<void()>& after_first) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  const int small = 64 << 10;  // so the server waits on the reader long before the end
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval patience{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  std::string got;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buf[16 << 10];
    for (bool first = true;; first = false) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (first) after_first();
    }
  }
  ::close(fd);
  return got;
}

// A download that cannot be whole never looks whole: beyond a plain zip's bounds it is
// refused before the first byte; a file that cannot be read once bytes went out cuts the
// answer short of its last chunk.
TEST_P(BackupTest, DownloadsThatCannotBeWholeNeverLookWhole) {
  const std::string id = Export();
  const std::string request = "GET /core/backup/download/" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "x-request-project: " + project_ + "\r\nAuthorization: Bearer " + TokenOf(kRoot) +
                              "\r\nConnection: close\r\n\r\n";
  // Incompressible, and read before the file that goes away ("0" sorts before letters).
  std::ofstream(Folder(id) + "/mongo/0big", std::ios::binary) << Incompressible(20 << 20);
  const std::string late = Folder(id) + "/zz";
  std::ofstream(late) << "read last";
  const std::string kLastChunk = "\r\n0\r\n\r\n";
  const std::string whole = ReadToTheEnd(http_->port(), request, [] {});
  ASSERT_EQ(whole.rfind("HTTP/1.1 200", 0), 0u) << whole.substr(0, 200);
  EXPECT_EQ(whole.substr(whole.size() - kLastChunk.size()), kLastChunk) << "a whole answer ends with its last chunk";
  const std::string cut = ReadToTheEnd(http_->port(), request, [&] { fs::remove(late); });
  ASSERT_EQ(cut.rfind("HTTP/1.1 200", 0), 0u) << cut.substr(0, 200);
  EXPECT_GT(cut.size(), size_t{1} << 20);
  EXPECT_NE(cut.substr(cut.size() - kLastChunk.size()), kLastChunk);
  EXPECT_EQ(json::TextAt(Body(Call("GET", "/core/backup/" + id, "")).as_object(), "status"), "succeed");

  // Beyond 4 GiB (a sparse file): refused before any byte.
  fs::resize_file(Folder(id) + "/mongo/0big", uint64_t{5} << 30);
  auto refused = Call("GET", "/core/backup/download/" + id, "");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(CodeIn(refused), 120240005) << refused.body;
  EXPECT_NE(refused.body.find("4GiB"), std::string::npos) << refused.body;
  fs::remove(Folder(id) + "/mongo/0big");
}

TEST_P(BackupTest, RemoteCallsWithARealClient) {
  auto server = ServeGrpc();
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
  // The package sent in one piece.
  const auto upload = [&](const std::string& bytes, const std::string& password) {
    grpc::ClientContext call;
    rpc_test::AddMetadata(call, root);
    if (!password.empty()) call.AddMetadata("password", password);
    api::Response answer;
    auto writer = stub->Upload(&call, &answer);
    core::UploadFileRequest piece;
    piece.set_data(bytes);
    writer->Write(piece);
    writer->WritesDone();
    return writer->Finish();
  };
  {
    const grpc::Status refused = upload(package, "pw-wrong-7");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_message().find("pw-wrong-7"), std::string::npos) << refused.error_message();
  }
  // A package that inflates past its bounds is refused here too, nothing left on disk.
  {
    const std::string bomb = Bomb("b0mb", 64);
    const size_t entries = EntriesOnDisk();
    const grpc::Status refused = upload(bomb, "");
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error_message().find("备份包大小的200倍"), std::string::npos) << refused.error_message();
    EXPECT_EQ(EntriesOnDisk(), entries);
  }
  // A file that cannot be read once pieces went out ends the call with an error, never OK.
  {
    std::ofstream(Folder(id) + "/mongo/0big", std::ios::binary) << Incompressible(20 << 20);
    std::ofstream(Folder(id) + "/zz") << "read last";
    grpc::ClientContext call;
    rpc_test::AddMetadata(call, root);
    call.AddMetadata("id", id);
    auto reader = stub->Download(&call, api::GetOrDeleteRequest());
    core::DownloadFileResponse piece;
    size_t pieces = 0;
    while (reader->Read(&piece)) {
      if (pieces++ == 0) fs::remove(Folder(id) + "/zz");
      EXPECT_LE(piece.data().size(), size_t{1} << 20);
    }
    EXPECT_GE(pieces, 1u);
    const grpc::Status end = reader->Finish();
    EXPECT_FALSE(end.ok());
    EXPECT_NE(end.error_message().find("zz"), std::string::npos) << end.error_message();
    fs::remove(Folder(id) + "/mongo/0big");
  }
  const rpc_test::Metadata user{{"x-request-project", project_}, {"authorization", TokenOf("u1")}};
  rpc_test::Call(*stub, &core::BackupService::Stub::Query, all, reply, user);
  EXPECT_FALSE(reply.status());
  server->Stop();
}

// Files below `folder` by their path in it, with their contents.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().lexically_relative(folder).generic_string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST_P(BackupTest, EachProjectsTreesAloneGoAndComeBack) {
  // Two projects with a file in each of their trees, and the deployment's own trees.
  const std::string a = project_, b = project_ + "-other", c = project_ + "_b";
  auto fill = [&](const std::string& p, const std::string& tag) {
    const std::map<std::string, std::string> files = {
        {"mediaLibrary/" + p + "/docs/lib.txt", tag + " library"},
        {"mediaLibrary/" + p + "/userFiles/u1/own.txt", tag + " own"},
        {p + "/icons/cat.png", tag + " category"},
        {"svg/projects/" + p + "/s.svg", tag + " symbol"},
        {"loadingImg/" + p + ".gif", tag + " loading"},
    };
    for (const auto& [path, content] : files) {
      fs::create_directories(fs::path(files_ + "/" + path).parent_path());
      std::ofstream(files_ + "/" + path, std::ios::trunc) << content;
    }
  };
  fill(a, "a");
  fill(b, "b");
  // Whether the path lies in one of the project's trees.
  auto of = [](const std::string& path, const std::string& p) {
    return ("/" + path + "/").find("/" + p + "/") != std::string::npos || path == "loadingImg/" + p + ".gif";
  };
  for (const char* shared : {"systemDefault/built.png", "svg/category/shared.svg"}) {
    fs::create_directories(fs::path(files_ + "/" + shared).parent_path());
    std::ofstream(files_ + "/" + shared) << "deployment";
  }

  // The html flag selects nothing a project owns, and the record says so.
  const std::string id = Start("export", R"({"name":"with files","item":{"fileServer":true,"html":true}})");
  const auto exported = Finished(id);
  ASSERT_EQ(json::TextAt(exported, "status"), "succeed") << json::TextAt(exported, "log");
  EXPECT_NE(json::TextAt(exported, "log").find("前端页面"), std::string::npos);
  std::map<std::string, std::string> trees;
  for (const auto& [path, content] : FilesIn(Folder(id))) {
    if (path.rfind("mongo/", 0) != 0) trees[path] = content;
  }
  const std::map<std::string, std::string> packed = {
      {"trees/library/docs/lib.txt", "a library"}, {"trees/library/userFiles/u1/own.txt", "a own"},
      {"trees/category/icons/cat.png", "a category"}, {"trees/svg/s.svg", "a symbol"},
      {"trees/loading", "a loading"}};
  EXPECT_EQ(trees, packed);

  // A's files change and grow, and so do B's; A's restore brings back A's alone.
  std::ofstream(files_ + "/mediaLibrary/" + a + "/docs/lib.txt", std::ios::trunc) << "a changed";
  std::ofstream(files_ + "/mediaLibrary/" + a + "/docs/new.txt") << "a new";
  fs::remove(files_ + "/loadingImg/" + a + ".gif");
  std::ofstream(files_ + "/" + b + "/icons/newer.png") << "b newer";
  std::map<std::string, std::string> others;
  for (const auto& [path, content] : FilesIn(files_)) {
    if (!of(path, a)) others[path] = content;
  }
  const std::string run = Start(
      "import", json::Marshal(json::object{{"id", id}, {"item", json::object{{"fileServer", true}, {"html", true}}}}));
  const auto restored = Finished(run);
  ASSERT_EQ(json::TextAt(restored, "status"), "succeed") << json::TextAt(restored, "log");
  EXPECT_NE(json::TextAt(restored, "log").find("前端页面"), std::string::npos);
  std::map<std::string, std::string> now_others, now_a;
  for (const auto& [path, content] : FilesIn(files_)) (of(path, a) ? now_a : now_others)[path] = content;
  EXPECT_EQ(now_others, others);
  const std::map<std::string, std::string> a_as_backed_up = {
      {"mediaLibrary/" + a + "/docs/lib.txt", "a library"}, {"mediaLibrary/" + a + "/userFiles/u1/own.txt", "a own"},
      {a + "/icons/cat.png", "a category"}, {"svg/projects/" + a + "/s.svg", "a symbol"},
      {"loadingImg/" + a + ".gif", "a loading"}};
  EXPECT_EQ(now_a, a_as_backed_up);

  // The same backup restored into project C writes C's folders, and A's stay.
  client_->CreateDB(c);
  CopyBackup(id, a, c);
  project_ = c;
  const std::string into_c =
      Start("import", json::Marshal(json::object{{"id", id}, {"item", json::object{{"fileServer", true}}}}));
  ASSERT_EQ(json::TextAt(Finished(into_c), "status"), "succeed") << json::TextAt(Finished(into_c), "log");
  project_ = a;
  std::map<std::string, std::string> in_c;
  for (const auto& [path, content] : FilesIn(files_)) {
    if (of(path, c)) in_c[path] = content;
  }
  const std::map<std::string, std::string> c_from_a = {
      {"mediaLibrary/" + c + "/docs/lib.txt", "a library"}, {"mediaLibrary/" + c + "/userFiles/u1/own.txt", "a own"},
      {c + "/icons/cat.png", "a category"}, {"svg/projects/" + c + "/s.svg", "a symbol"},
      {"loadingImg/" + c + ".gif", "a loading"}};
  EXPECT_EQ(in_c, c_from_a);
  // No staging is left beside any tree.
  for (const auto& e : fs::recursive_directory_iterator(files_)) {
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }

  // A package of the first format held the whole file server: root alone may take it, as
  // foreign, and it yields only its project's library and categories, mapped onto the target.
  const std::string first = Folder("first");
  fs::copy(Folder(id), first, fs::copy_options::recursive);
  fs::create_directories(first + "/fileServer/mediaLibrary");
  fs::rename(first + "/trees/library", first + "/fileServer/mediaLibrary/" + a);
  fs::rename(first + "/trees/category", first + "/fileServer/" + a);
  fs::remove_all(first + "/trees");
  for (const std::string& path : {"mediaLibrary/" + b + "/docs/lib.txt", std::string("systemDefault/built.png"),
                                  "loadingImg/" + b + ".gif", "svg/projects/" + a + "/s.svg"}) {
    fs::create_directories(fs::path(first + "/fileServer/" + path).parent_path());
    std::ofstream(first + "/fileServer/" + path, std::ios::trunc) << "from the first format";
  }
  json::object m = Manifest("first");
  m["format"] = 1;
  for (const char* key : {"files", "signature", "trees"}) m.erase(key);
  SaveManifest("first", m, false);
  RecordFinished("first");
  std::ofstream(files_ + "/mediaLibrary/" + a + "/docs/lib.txt", std::ios::trunc) << "a changed again";
  std::ofstream(files_ + "/svg/projects/" + a + "/s.svg", std::ios::trunc) << "a symbol changed";
  const auto before_first = FilesIn(files_);
  SaveUser("admin", true);
  const json::object first_para{{"id", "first"}, {"foreign", true}, {"item", json::object{{"fileServer", true}}}};
  for (const char* caller : {"admin", "root"}) {
    SCOPED_TRACE(caller);
    json::object para = first_para;
    if (std::string(caller) == "root") para.erase("foreign");
    const auto refused = Finished(Start("import", json::Marshal(para), "", caller));
    EXPECT_EQ(json::TextAt(refused, "status"), "fail");
    EXPECT_NE(json::TextAt(refused, "log").find("没有签名"), std::string::npos) << json::TextAt(refused, "log");
    EXPECT_EQ(FilesIn(files_), before_first);
  }
  const auto taken = Finished(Start("import", json::Marshal(first_para)));
  ASSERT_EQ(json::TextAt(taken, "status"), "succeed") << json::TextAt(taken, "log");
  auto expected = before_first;
  expected["mediaLibrary/" + a + "/docs/lib.txt"] = "a library";
  EXPECT_EQ(FilesIn(files_), expected);

  // A link in a project's tree is not followed: the backup fails naming it, and leaves nothing.
  fs::create_symlink("/etc", files_ + "/mediaLibrary/" + a + "/etc");
  const std::string broken = Start("export", R"({"name":"link","item":{"fileServer":true}})");
  const auto failed = Finished(broken);
  EXPECT_EQ(json::TextAt(failed, "status"), "fail");
  EXPECT_NE(json::TextAt(failed, "log").find(a + "/etc"), std::string::npos) << json::TextAt(failed, "log");
  EXPECT_FALSE(fs::exists(Folder(broken)));
}

namespace {

bool IsSet(const json::object& row, const char* key) {
  const json::value* v = row.if_contains(key);
  return v && ((v->is_bool() && v->get_bool()) || (v->is_int64() && v->get_int64() != 0));
}

}  // namespace

// A restore writes no user row its caller could not write: a package made in a project
// where the caller is root himself (genuine, signed by this deployment) still leaves the
// target's root row and links, the built-in application, and the stored administrator
// flags and application makers as they are, for every caller but root.
TEST_P(BackupTest, ARestoreNeverRaisesRights) {
  const std::string target = project_, source = project_ + "_b";
  const entity::Schema& users = entity::UserSchemaNoStruct();
  auto seed = [&](const std::vector<json::object>& docs, const std::vector<std::pair<std::string, std::string>>& roles) {
    for (const entity::Schema* kind : {&users, &entity::UserRole(), &entity::UserDept(), &entity::RoleSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
      db::QueryOption all;
      all.filter = json::object{{"userId", json::object{{"$ne", nullptr}}}};
      if (kind == &users || kind == &entity::RoleSchema()) all.filter = json::object{{"id", json::object{{"$ne", nullptr}}}};
      client_->DeleteFilter(c_, project_, kind->TableName(), all);
    }
    for (const auto& doc : docs) SaveKind(users, doc);
    for (const auto& [user, role] : roles) SaveLink(entity::UserRole(), {{"userId", user}, {"roleId", role}});
    SaveKind(entity::RoleSchema(), json::object{{"id", "r-super"}, {"name", "超级管理员"}});
  };
  // The project where the attacker is root: his password in root's row, every flag raised.
  project_ = source;
  client_->CreateDB(source);
  seed({json::object{{"id", "root"}, {"name", "root"}, {"password", "attacker-hash"}},
        json::object{{"id", "admin"}, {"name", "admin"}, {"isSuper", true}},
        json::object{{"id", "u1"}, {"name", "u1"}, {"isSuper", true}},
        json::object{{"id", "newbie"}, {"name", "newbie"}, {"isSuper", true}},
        json::object{{"id", "app1"}, {"name", "app1"}, {"type", "app"}, {"appCreator", "root"}},
        json::object{{"id", "app2"}, {"name", "app2"}, {"type", "app"}, {"appCreator", "root"}},
        json::object{{"id", "defaultApp"}, {"name", "default-key"}, {"type", "app"}, {"password", "attacker-secret"}}},
       {{"root", "r-evil"}, {"u1", "r-super"}});
  const std::string id = Export();
  CopyBackup(id, source, target);
  project_ = target;

  const std::vector<json::object> stored = {
      json::object{{"id", "root"}, {"name", "root"}, {"password", "root-hash"}},
      json::object{{"id", "admin"}, {"name", "admin"}, {"isSuper", true}},
      json::object{{"id", "u1"}, {"name", "u1"}, {"isSuper", false}},
      json::object{{"id", "app1"}, {"name", "app1"}, {"type", "app"}, {"appCreator", "admin"}},
      json::object{{"id", "rootapp"}, {"name", "rootapp"}, {"type", "app"}, {"appCreator", "root"}},
      json::object{{"id", "defaultApp"}, {"name", "default-key"}, {"type", "app"}, {"password", "target-secret"}}};
  const std::vector<std::pair<std::string, std::string>> stored_roles = {{"root", "r-root"}, {"admin", "r-admin"}};

  // Root's application calls over gRPC, as the platform's services do.
  auto server = ServeGrpc();
  auto stub = core::BackupService::NewStub(rpc_test::Dial(server->address()));
  auto restore = [&](const std::string& caller, const json::object& para) {
    if (caller != "rootapp") return Start("import", json::Marshal(para), "", caller);
    const rpc_test::Metadata app{{"x-request-project", project_}, {"authorization", TokenOf("rootapp")}};
    api::QueryRequest request;
    request.set_query(json::Marshal(para));
    api::Response reply;
    EXPECT_TRUE(rpc_test::Call(*stub, &core::BackupService::Stub::Import, request, reply, app).ok());
    EXPECT_TRUE(reply.status()) << reply.detail();
    return reply.result();
  };
  auto user = [&](const std::string& uid) {
    const auto rows = Rows("user", {{"id", uid}});
    return rows.empty() ? json::object() : rows.front();
  };
  auto roles_of = [&](const std::string& uid) { return Ids("user_role", {{"userId", uid}}, "roleId"); };

  struct Case {
    const char* caller;
    bool restore_root;
    // What the restore leaves.
    const char* root_password;
    const char* root_roles;  // under rule 3
    const char* default_secret;
    bool raised;              // u1 and newbie administrators as backed up (u1 by his role too)
    const char* app1_creator;
    const char* app2_creator;
  };
  const Case cases[] = {
      {"admin", false, "root-hash", "r-root", "target-secret", false, "admin", "admin"},
      {"rootapp", false, "root-hash", "r-root", "target-secret", false, "admin", "rootapp"},
      {"root", false, "root-hash", "r-root", "attacker-secret", true, "root", "root"},
      {"root", true, "attacker-hash", "r-evil", "attacker-secret", true, "root", "root"},
  };
  for (const auto& k : cases) {
    for (const int rule : {2, 3}) {
      SCOPED_TRACE(std::string(k.caller) + (k.restore_root ? " restoreRoot" : "") + " rule " + std::to_string(rule));
      seed(stored, stored_roles);
      json::object para{{"id", id}, {"moduleRules", json::object{{"user", rule}}}};
      if (k.restore_root) para["restoreRoot"] = true;
      const auto done = Finished(restore(k.caller, para));
      ASSERT_EQ(json::TextAt(done, "status"), "succeed") << json::TextAt(done, "log");
      EXPECT_EQ(json::TextAt(user("root"), "password"), k.root_password);
      if (rule == 3 || !k.restore_root) {
        EXPECT_EQ(roles_of("root"), rule == 3 ? k.root_roles : "r-root");
      }
      EXPECT_EQ(json::TextAt(user("defaultApp"), "password"), k.default_secret);
      EXPECT_EQ(IsSet(user("u1"), "isSuper"), k.raised);
      EXPECT_EQ(IsSet(user("newbie"), "isSuper"), k.raised);
      EXPECT_EQ(roles_of("u1"), k.raised ? "r-super" : "");
      EXPECT_TRUE(IsSet(user("admin"), "isSuper"));
      EXPECT_EQ(json::TextAt(user("app1"), "appCreator"), k.app1_creator);
      EXPECT_EQ(json::TextAt(user("app2"), "appCreator"), k.app2_creator);
    }
  }

  // The same package edited as an attacker would, every hash made to agree but the
  // signature: refused before any write, whoever asks, unless root takes it as foreign;
  // root's row stays then too, whether the package drops it, renames another row after it
  // or changes his password.
  const std::string file = Folder(id) + "/mongo/user.json";
  std::string pristine_users;
  {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    pristine_users = text.str();
  }
  const json::object pristine_manifest = Manifest(id);
  auto edit_users = [&](const std::function<void(json::array& rows)>& edit) {
    std::stringstream in(pristine_users);
    std::string line, out;
    int64_t n = 0;  // the user rows the edited file holds
    while (std::getline(in, line)) {
      const bool comma = !line.empty() && line.back() == ',';
      std::string body = comma ? line.substr(0, line.size() - 1) : line;
      if (body.rfind("{", 0) == 0) {
        json::value page = json::Parse(body);
        if (page.as_object().at("table") == "user") {
          auto& rows = page.as_object()["rows"].as_array();
          edit(rows);
          n += static_cast<int64_t>(rows.size());
        }
        body = json::Marshal(page);
      }
      out += body + (comma ? "," : "") + "\n";
    }
    std::ofstream(file, std::ios::trunc) << out;
    json::object m = pristine_manifest;
    for (auto& part : m["parts"].as_array()) {
      if (part.as_object().at("name") != "user") continue;
      for (auto& t : part.as_object()["tables"].as_array()) {
        if (t.as_object().at("name") == "user") t.as_object()["rows"] = n;
      }
      part.as_object()["sha256"] = backup::logic::FileSha256(file);
    }
    backup::logic::SignManifest(m, backup::logic::HashFolder(Folder(id)), "not the deployment's key");
    SaveManifest(id, m, false);
  };
  auto drop_root = [](json::array& rows) {
    json::array kept;
    for (auto& r : rows) {
      if (json::TextAt(r.as_object(), "id") != "root") kept.push_back(std::move(r));
    }
    rows = std::move(kept);
  };
  auto rows_where = [](json::array& rows, const char* uid) -> json::object* {
    for (auto& r : rows) {
      if (json::TextAt(r.as_object(), "id") == uid) return &r.as_object();
    }
    return nullptr;
  };
  struct Edit {
    const char* name;
    std::function<void(json::array& rows)> edit;
    // Root's password after root takes it with restoreRoot too ("": refused, for rule 3
    // would delete his row without a backed-up one).
    const char* restored_root = "";
  };
  const Edit edits[] = {
      {"root's password", [&](json::array& rows) { (*rows_where(rows, "root"))["password"] = "edited-hash"; },
       "edited-hash"},
      {"root's row missing", [&](json::array& rows) { drop_root(rows); }},
      {"a row named root with another id", [&](json::array& rows) {
         drop_root(rows);
         json::object evil = *rows_where(rows, "u1");
         evil["id"] = "evil";
         evil["name"] = "root";
         evil["password"] = "edited-hash";
         rows.push_back(std::move(evil));
       }},
  };
  for (const auto& e : edits) {
    edit_users(e.edit);
    for (const char* caller : {"admin", "rootapp", "root"}) {
      SCOPED_TRACE(std::string(e.name) + " restored by " + caller);
      seed(stored, stored_roles);
      const std::string before = Dump();
      const auto refused = Finished(restore(caller, json::object{{"id", id}, {"moduleRules", json::object{{"user", 3}}}}));
      EXPECT_EQ(json::TextAt(refused, "status"), "fail");
      EXPECT_NE(json::TextAt(refused, "log").find("签名不符"), std::string::npos) << json::TextAt(refused, "log");
      EXPECT_EQ(Dump(), before);
      // Only root may take it as foreign; for anyone else the flag changes nothing.
      const auto foreign =
          Finished(restore(caller, json::object{{"id", id}, {"foreign", true}, {"moduleRules", json::object{{"user", 3}}}}));
      if (std::string(caller) != "root") {
        EXPECT_EQ(json::TextAt(foreign, "status"), "fail");
        EXPECT_EQ(Dump(), before);
        continue;
      }
      ASSERT_EQ(json::TextAt(foreign, "status"), "succeed") << json::TextAt(foreign, "log");
      EXPECT_EQ(json::TextAt(user("root"), "password"), "root-hash");
      EXPECT_EQ(json::TextAt(user("root"), "name"), "root");
      EXPECT_TRUE(user("evil").empty());
      EXPECT_EQ(roles_of("root"), "r-root");
      seed(stored, stored_roles);
      const std::string kept = Dump();
      const auto own = Finished(restore(
          caller, json::object{{"id", id}, {"foreign", true}, {"restoreRoot", true}, {"moduleRules", json::object{{"user", 3}}}}));
      if (*e.restored_root == '\0') {
        EXPECT_EQ(json::TextAt(own, "status"), "fail");
        EXPECT_EQ(Dump(), kept);
      } else {
        EXPECT_EQ(json::TextAt(own, "status"), "succeed") << json::TextAt(own, "log");
        EXPECT_EQ(json::TextAt(user("root"), "password"), e.restored_root);
      }
    }
  }

  // The same edit of a downloaded package by python3's zipfile, every hash recomputed and a
  // new id given: the upload takes it, its restore is refused before any write.
  project_ = source;
  const auto package = Call("GET", "/core/backup/download/" + id, "");
  project_ = target;
  ASSERT_EQ(package.status, 200) << package.body;
  const std::string in = root_ + "/in.zip", out = root_ + "/out.zip", script = root_ + "/edit.py";
  std::ofstream(in, std::ios::binary) << package.body;
  std::ofstream(script) << R"(import hashlib, json, sys, zipfile
src, dst = zipfile.ZipFile(sys.argv[1]), {}
for info in src.infolist():
    dst.setdefault(info.filename, src.read(info))
users = dst["mongo/user.json"].replace(b'"attacker-hash"', b'"edited-hash"')
dst["mongo/user.json"] = users
log = json.loads(dst["log.json"]); log["id"] = "edited"; dst["log.json"] = json.dumps(log).encode()
m = json.loads(dst["mongo/manifest.json"])
for part in m["parts"]:
    if part["name"] == "user": part["sha256"] = hashlib.sha256(users).hexdigest()
m["files"]["mongo/user.json"] = hashlib.sha256(users).hexdigest()
dst["mongo/manifest.json"] = json.dumps(m).encode()
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in dst.items(): z.writestr(name, data)
)";
  ASSERT_EQ(std::system(("python3 " + script + " " + in + " " + out).c_str()), 0);
  std::ifstream edited(out, std::ios::binary);
  const auto up = Upload(std::string((std::istreambuf_iterator<char>(edited)), std::istreambuf_iterator<char>()), "");
  ASSERT_EQ(up.status, 200) << up.body;
  seed(stored, stored_roles);
  const std::string before = Dump();
  const auto refused =
      Finished(Start("import", json::Marshal(json::object{{"id", "edited"}, {"moduleRules", json::object{{"user", 2}}}})));
  EXPECT_EQ(json::TextAt(refused, "status"), "fail");
  EXPECT_NE(json::TextAt(refused, "log").find("签名不符"), std::string::npos) << json::TextAt(refused, "log");
  EXPECT_EQ(Dump(), before);
  server->Stop();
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
  EXPECT_EQ(Call("GET", "/core/taskmanager" + Q(R"({"filter":{"creatorId":"u1"}})"), "").Header("count"), "0")
      << "counted only when asked";
  EXPECT_EQ(Body(Call("GET", "/core/taskmanager/none", "")).as_object().size(), 0u);

  // A dotted key replaces the stored content by an object of that one member.
  ASSERT_EQ(Call("PATCH", "/core/taskmanager/" + id, R"({"content.finish":true})").status, 200);
  EXPECT_EQ(json::value(Task(id).at("content")), json::Parse(R"({"finish":true})"));
  // PUT writes the whole task: what it leaves out is empty, the start time stays the stored
  // one; pausing and resuming by PUT act as by PATCH.
  const std::string started = json::TextAt(Task(id), "startTime");
  ASSERT_EQ(Call("PUT", "/core/taskmanager/" + id, R"({"type":"备份数据","status":"pause","startTime":"2001-01-01 00:00:00"})")
                .status,
            200);
  auto replaced = Task(id);
  EXPECT_EQ(json::TextAt(replaced, "startTime"), started);
  EXPECT_EQ(json::TextAt(replaced, "mark"), "");
  broker_.Take();
  ASSERT_EQ(Call("PUT", "/core/taskmanager/" + id, R"({"type":"备份数据","status":"ongoing"})").status, 200);
  resumes = 0;
  for (const auto& m : broker_.Take()) resumes += m.topic == "taskmanagerrun/" + project_ + "/" + id ? 1 : 0;
  EXPECT_EQ(resumes, 1);
  // PUT of an id without a task stores it anew, with the time of its insertion.
  ASSERT_EQ(Call("PUT", "/core/taskmanager/fresh", R"({"type":"还原数据","status":"finish"})").status, 200);
  EXPECT_EQ(json::TextAt(Task("fresh"), "status"), "finish");
  EXPECT_FALSE(json::TextAt(Task("fresh"), "startTime").empty());
  // A start time that does not parse is refused with the field named.
  auto bad = Call("POST", "/core/taskmanager", R"({"type":"x","startTime":"soon"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(CodeIn(bad), 400);
  EXPECT_NE(bad.body.find("startTime"), std::string::npos) << bad.body;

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
  void OfferBeforeModules(frame::Graph& graph) override {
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

  // The run's entry goes to the platform's log service.
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fake_.CallCount("/core.LogService/Create") == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(fake_.CallCount("/core.LogService/Create"), 1u);
    EXPECT_NE(fake_.LastCall("/core.LogService/Create").Request().find("还原数据"), std::string::npos);
  }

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
