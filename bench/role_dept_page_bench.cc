// The role and department list pages on SQLite: GET "/core/role" (100 roles with their
// member users) and GET "/core/department" (100 departments with their parents and member
// users) for the root user, through the whole chain (loopback HTTP, token check, handler,
// logic, store) beside a bare Beast handler answering the same page from the same
// statements on the sqlite3 C API, each prepared once; and the same two pages through each
// logic in process beside those statements without HTTP. The statements of a page of 10
// and of 100 are counted from the SQL log of a second chain (ROLE_DEPT_BENCH_SQL=1 prints
// them). The chain needs Redis and mosquitto (CORE_TEST_REDIS, CORE_TEST_MQTT).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/bare_beast.h"
#include "bench/bare_sqlite.h"
#include "bench/served_chain.h"
#include "bench/sql_statements.h"
#include "core/dept/logic_impl.h"
#include "core/dept/store.h"
#include "core/role/logic_impl.h"
#include "core/role/store.h"
#include "lib/entity/kinds.h"
#include "lib/db/sqlite_files.h"

namespace {

// Times the two pages at several depths over the same generated rows. Load fills the file that
// Shared() keeps for the in-process logic and the bare statements, and also the file of each
// Chain, which serves its rows over HTTP while a bare server reads the same file. Shared() and
// TheServed() build on first use, so a filtered run sets up just what it touches. Statement counts
// are taken after the timed part, on separate logging clients, so logging does not weigh on the
// times.
const std::string kProject = "roledeptbench";
constexpr int kRows = 100;   // roles, and departments
constexpr int kUsers = 200;  // two members each

std::string Numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

// Writes 200 users, 100 roles, 100 departments and 200 links of each sort. Row i takes users 2i
// and 2i+1, so r0 has u0 and u1, r99 has u198 and u199, and no user is in two roles or two
// departments.
void Load(db::Client& client) {
  ctx::Context c;
  // The table is brought up to its schema before its rows are saved. Each record keeps a pointer
  // to the schema's table, so the schema must outlive the Save.
  const auto save = [&](const entity::Schema& kind, std::vector<entity::Row> rows) {
    client.UpdateTable(c, kProject, kind.TableName(), kind.Table());
    std::vector<db::Record> records;
    for (auto& r : rows) records.push_back({std::move(r), &kind.Table()});
    client.Save(c, kProject, kind.TableName(), &records);
  };
  std::vector<entity::Row> users, roles, depts, role_links, dept_links;
  for (int i = 0; i < kUsers; ++i) {
    entity::Row u = entity::UserSchemaNoStruct().NewRow();
    u.Set("id", Numbered("u", i));
    u.Set("name", Numbered("用户", i));
    users.push_back(std::move(u));
  }
  for (int i = 0; i < kRows; ++i) {
    entity::Row r = entity::RoleSchema().NewRow();
    r.Set("id", Numbered("r", i));
    r.Set("name", Numbered("角色", i));
    roles.push_back(std::move(r));
    entity::Row d = entity::DeptSchemaNoStruct().NewRow();
    d.Set("id", Numbered("d", i));
    d.Set("name", Numbered("部门", i));
    // The first ten departments are roots; later ones hang four to a parent: d10 to d13 under d0,
    // d14 under d1, d99 under d22. A parent's number is always below its child's, so there are no
    // cycles.
    d.Set("parent", i < 10 ? std::string() : Numbered("d", (i - 10) / 4));
    depts.push_back(std::move(d));
    for (int k = 0; k < 2; ++k) {
      const std::string user = Numbered("u", 2 * i + k);
      entity::Row rl = entity::UserRole().NewRow();
      rl.Set("userId", user);
      rl.Set("roleId", Numbered("r", i));
      role_links.push_back(std::move(rl));
      entity::Row dl = entity::UserDept().NewRow();
      dl.Set("userId", user);
      dl.Set("departmentId", Numbered("d", i));
      dl.Set("tableId", std::string());
      dept_links.push_back(std::move(dl));
    }
  }
  save(entity::UserSchemaNoStruct(), std::move(users));
  save(entity::RoleSchema(), std::move(roles));
  save(entity::DeptSchemaNoStruct(), std::move(depts));
  save(entity::UserRole(), std::move(role_links));
  save(entity::UserDept(), std::move(dept_links));
}

const std::set<std::string> kModules = {"路由",     "设置",     "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储",
                                        "部门记录读取", "用户存储", "角色",         "部门",     "数据权限"};

// A chain over its own file with the pages' rows, and a token of the root user.
struct Chain : bench_chain::ServedChain {
  // The base has already made the directory, the project's database and the served modules, so the
  // rows go in through the same client the modules use.
  Chain(const std::string& name, int64_t log_level) : ServedChain(name, kProject, log_level, kModules) {
    Load(*client);
    token = served->TokenOf(kProject, "root");
  }
  std::vector<std::string> Headers() const {
    return {"x-request-project: " + kProject, "Authorization: Bearer " + token};
  }
  std::string token;
};

// The file of the in-process runs.
struct PlainFile {
  // Declared before `path`, whose initializer reads it.
  std::string dir = (std::filesystem::temp_directory_path() / "role-dept-page-bench").string();
  std::string path = dir + "/core.db";
  std::shared_ptr<db::Client> client;

  PlainFile() {
    // Clears what a run that ended before its destructor may have left; old rows would change the
    // counts.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    client = bench_sql::Client(path);
    Load(*client);
  }
  ~PlainFile() {
    // The client lets go of the file before its directory is removed.
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

// Made and loaded at the first call, then shared by the in-process and bare benchmarks, so the
// load happens once and outside their loops.
PlainFile& Shared() {
  static PlainFile f;
  return f;
}

std::unique_ptr<role::logic::Roles> RolesOver(std::shared_ptr<db::Client> client) {
  role::logic::Deps d;
  d.store = role::store::NewStore(std::move(client), nullptr);
  // The same user that RolePage passes to Query, so the page is asked for as the root user.
  d.root_user = "root";
  return std::make_unique<role::logic::Roles>(std::move(d));
}

std::unique_ptr<dept::logic::Depts> DeptsOver(std::shared_ptr<db::Client> client) {
  dept::logic::Deps d;
  d.store = dept::store::NewStore(std::move(client), nullptr);
  d.root_user = "root";
  return std::make_unique<dept::logic::Depts>(std::move(d));
}

// `projection` is spliced in as JSON text, so it must be a complete object. Ids sort as text: a
// page of 10 holds numbers 0, 1 and 10 to 17, not 0 to 9.
db::QueryOption Option(const char* projection, int limit) {
  db::QueryOption q = db::QueryOption::FromJson(json::Parse(std::string(R"({"withCount":true,"sort":{"id":1},"project":)") +
                                                            projection + "}"));
  q.limit = limit;
  return q;
}
const char* kRoleProjection = R"({"name":1,"users.name":1})";
const char* kDeptProjection = R"({"name":1,"parent":1,"parent.name":1,"users.name":1})";

size_t RolePage(const role::logic::Roles& roles, int limit) {
  db::QueryOption q = Option(kRoleProjection, limit);
  return roles.Query(ctx::Context(), kProject, "root", &q).roles.size();
}
size_t DeptPage(const dept::logic::Depts& depts, int limit) {
  db::QueryOption q = Option(kDeptProjection, limit);
  return depts.Query(ctx::Context(), kProject, "root", &q).depts.size();
}

// The statements of a page of 10 and of 100, from a client that logs them.
template <class Logic, class Page>
void CountStatements(benchmark::State& state, Logic logic_over, Page page) {
  // A second client over the same file, so the timed client is left out of the logging.
  auto logged = bench_sql::Client(Shared().path, 4);
  auto logic = logic_over(logged);
  for (int limit : {10, 100}) {
    // An uncounted call first, so that statements sent only on a new logic's first page stay out
    // of the figure.
    page(*logic, limit);
    const std::vector<std::string> statements = bench_sql::Statements([&] { page(*logic, limit); });
    if (std::getenv("ROLE_DEPT_BENCH_SQL")) {
      for (const auto& s : statements) std::fprintf(stderr, "%s\n", s.c_str());
    }
    // Two page sizes show whether the count grows with the rows: one statement per row would add
    // about 90 between 10 and 100.
    state.counters["statements/" + std::to_string(limit)] = static_cast<double>(statements.size());
  }
  logged->Close();
}

void BM_RolePageThroughLogic(benchmark::State& state) {
  auto roles = RolesOver(Shared().client);
  for (auto _ : state) {
    if (RolePage(*roles, kRows) != kRows) state.SkipWithError("wrong page");
  }
  // kIsRate divides by the run's time: 50 pages in 2 s show as 25.
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  CountStatements(state, RolesOver, RolePage);
}
BENCHMARK(BM_RolePageThroughLogic)->Unit(benchmark::kMillisecond);

void BM_DeptPageThroughLogic(benchmark::State& state) {
  auto depts = DeptsOver(Shared().client);
  for (auto _ : state) {
    if (DeptPage(*depts, kRows) != kRows) state.SkipWithError("wrong page");
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  CountStatements(state, DeptsOver, DeptPage);
}
BENCHMARK(BM_DeptPageThroughLogic)->Unit(benchmark::kMillisecond);

// A member as the pages answer it: the user's form fills its settings with their defaults.
json::object MemberForm() {
  // Parsed once and returned as a copy, so the caller can add the id and name, and parsing is not
  // charged to each of a page's 200 members.
  static const json::object form = json::Parse(R"({"pwdExpireConfig":{"hasPwdExpire":false,"pwdExpire":0},
      "settings":{},"tableFieldsSetting":{},"tableSizeSetting":{}})").as_object();
  return form;
}

// The same statements on the sqlite3 C API, the page assembled as documents.
class BarePages : public bench_sql::BareSqlite {
 public:
  using BareSqlite::BareSqlite;

  // Sends five statements whatever the limit: two counts, the page, its links and their users.
  json::array Roles(int limit, int64_t* count = nullptr) {
    // The result is dropped; the statement runs so that this side does the same database work.
    Rows(R"(SELECT count(*) FROM "role" WHERE "disabled" IS NULL)");
    const auto counted = Rows(R"(SELECT count(*) FROM "role")");
    if (count) *count = std::stoll(counted.at(0).at(0));
    const auto page = Rows(R"(SELECT "name","id" FROM "role" ORDER BY "id" asc LIMIT )" + std::to_string(limit));
    std::vector<std::string> ids;
    for (const auto& r : page) ids.push_back(r[1]);
    // The 2 is the position of "roleId" in the link table's `SELECT *`; WithMembers also takes
    // position 1 as the user id. A change in the column order would attach the wrong members.
    return WithMembers(page, ids, "user_role", "roleId", 2, [](const auto& r) {
      return json::object{{"id", r[1]}, {"name", r[0]}};
    });
  }

  json::array Depts(int limit, int64_t* count = nullptr) {
    const auto counted = Rows(R"(SELECT count(*) FROM "dept")");
    if (count) *count = std::stoll(counted.at(0).at(0));
    const auto page = Rows(R"(SELECT "name","parent","id" FROM "dept" ORDER BY "id" asc LIMIT )" + std::to_string(limit));
    std::vector<std::string> ids, parent_ids;
    for (const auto& r : page) {
      ids.push_back(r[2]);
      // Roots have an empty parent and are left out. Repeats stay in: the full page passes 90 ids
      // that name 23 departments, d0 to d22.
      if (!r[1].empty()) parent_ids.push_back(r[1]);
    }
    std::map<std::string, std::string> parents;
    // Parents get a read of their own, since a limited page need not contain them.
    for (const auto& p : Rows(R"(SELECT "id","name" FROM "dept" WHERE "id" in )" + In(parent_ids.size()) + R"( ORDER BY "id" asc)",
                              parent_ids)) {
      parents[p[0]] = p[1];
    }
    return WithMembers(page, ids, "user_dept", "departmentId", 2, [&](const auto& r) {
      // "parentId" is written for roots too, as an empty string, while the "parent" object appears
      // only where there is a parent.
      json::object d{{"id", r[2]}, {"name", r[0]}, {"parentId", r[1]}};
      if (!r[1].empty()) d["parent"] = json::object{{"id", r[1]}, {"name", parents[r[1]]}};
      return d;
    });
  }

 private:
  // The page's links in one read and their users in one more, attached as "users".
  template <class Doc>
  json::array WithMembers(const std::vector<std::vector<std::string>>& page, const std::vector<std::string>& ids,
                          const std::string& links, const std::string& column, size_t linked_column, Doc doc) {
    // Groups user ids by role or department id, in the order of the link rows, which becomes the
    // order of "users" in the answer.
    std::map<std::string, std::vector<std::string>> members;
    std::vector<std::string> user_ids;
    for (const auto& l : Rows("SELECT * FROM \"" + links + "\" WHERE \"" + column + "\" in " + In(ids.size()) +
                                  R"( ORDER BY "id" asc)",
                              ids)) {
      members[l[linked_column]].push_back(l[1]);
      user_ids.push_back(l[1]);
    }
    // Names are looked up by id afterwards, so the order in which the users come back does not
    // matter.
    std::map<std::string, std::string> names;
    for (const auto& u : Rows(R"(SELECT "id","name" FROM "user" WHERE "id" in )" + In(user_ids.size()) + R"( ORDER BY "id" asc)",
                              user_ids)) {
      names[u[0]] = u[1];
    }
    json::array out;
    for (const auto& r : page) {
      json::object d = doc(r);
      json::array users;
      // `doc` must have set "id" as a string. An entry without links gets an empty list here, so
      // its "users" is an empty array and not absent.
      for (const auto& u : members[std::string(d.at("id").as_string())]) {
        json::object user = MemberForm();
        user["id"] = u;
        user["name"] = names[u];
        users.push_back(std::move(user));
      }
      d["users"] = std::move(users);
      out.push_back(std::move(d));
    }
    return out;
  }
};

void BM_RolePageBare(benchmark::State& state) {
  // Shared() runs first, so the rows are loaded before this connection opens the project's file.
  // The page is built as documents but not marshalled, like the in-process runs.
  BarePages bare(db::SqliteProjectFile(Shared().path, kProject), bench_sql::BareSqlite::Statements::kKeptPrepared);
  for (auto _ : state) {
    if (bare.Roles(kRows).size() != kRows) state.SkipWithError("wrong page");
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RolePageBare)->Unit(benchmark::kMillisecond);

void BM_DeptPageBare(benchmark::State& state) {
  BarePages bare(db::SqliteProjectFile(Shared().path, kProject), bench_sql::BareSqlite::Statements::kKeptPrepared);
  for (auto _ : state) {
    if (bare.Depts(kRows).size() != kRows) state.SkipWithError("wrong page");
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeptPageBare)->Unit(benchmark::kMillisecond);

// The page of `limit` as the list route reads its option.
std::string PagePath(const char* route, const char* projection, int limit) {
  // The same option as Option() builds, except that the limit travels inside the JSON.
  return std::string(route) + http_test::QueryParam(std::string(R"({"withCount":true,"sort":{"id":1},"project":)") +
                                                    projection + R"(,"limit":)" + std::to_string(limit) + "}");
}
const std::string kRolePath = PagePath("/core/role", kRoleProjection, kRows);
const std::string kDeptPath = PagePath("/core/department", kDeptProjection, kRows);

// The chain, and the bare handler answering both routes from its file.
struct Served {
  // The member order matters: `pages` opens the chain's file and the handler of `bare` uses
  // `pages`. Destruction runs in reverse, so the server goes before what it reads.
  Chain chain{"role-dept-page-bench-chain", 1};
  BarePages pages{chain.DbPath(), bench_sql::BareSqlite::Statements::kKeptPrepared};
  // The handler captures `this`, so a Served must stay where it was built; TheServed() keeps it in
  // a static.
  bench_beast::BareServer bare{[this](const std::string& target, const std::string&) {
    bench_beast::Answer a;
    // Only the route's prefix is read: the page is always kRows long, whatever limit the target
    // carries.
    const json::array page = target.starts_with("/core/role") ? pages.Roles(kRows, &a.count) : pages.Depts(kRows, &a.count);
    a.body = json::Marshal(page);
    return a;
  }};
};

// Call it only after Ready() has passed, because building the chain reads both environment
// variables without a null check.
Served& TheServed() {
  static Served s;
  return s;
}

// The statements of a page of 10 and of 100 through a chain that logs them.
void CountChainStatements(benchmark::State& state, const char* route, const char* projection) {
  std::unique_ptr<Chain> logged;
  // The name differs from that of the chain in TheServed(), which is still alive: it picks the
  // directory, which the constructor wipes, and the prefix of the broker's client ids. Building
  // inside Statements sends the load's log to a memory writer, and its count is dropped.
  bench_chain::Statements([&] { logged = std::make_unique<Chain>("role-dept-page-bench-sql", 4); });  // not printed
  for (int limit : {10, 100}) {
    bench_beast::Client client("GET", logged->served->http->Url(PagePath(route, projection, limit)), logged->Headers());
    // The first request is not counted, so what only a first request sends stays out; if it fails,
    // the remaining counters are not set.
    if (!client.Call(state)) return;
    const int n = bench_chain::Statements([&] { client.Call(state); });
    state.counters["statements/" + std::to_string(limit)] = n;
    // Prints the start of the answer, not the statements.
    if (std::getenv("ROLE_DEPT_BENCH_SQL")) std::fprintf(stderr, "%s\n", client.last().body.substr(0, 600).c_str());
  }
}

void ServiceOverBare(benchmark::State& state, const std::string& path, const char* route, const char* projection) {
  if (!bench_chain::Ready(state)) return;
  Served& s = TheServed();
  bench_beast::Client service("GET", s.chain.served->http->Url(path), s.chain.Headers());
  bench_beast::Client bare("GET", s.bare.Url(path), {});
  // One call to each side before the timing, so a failing side ends the run early and both have an
  // answer to compare.
  if (!service.Call(state) || !bare.Call(state)) return;
  // Both sides must report the same total, or the times would compare different data.
  if (service.last().Header("count") != bare.last().Header("count")) {
    state.SkipWithError(("counts differ: " + service.last().Header("count") + " against " + bare.last().Header("count")).c_str());
    return;
  }
  if (std::getenv("ROLE_DEPT_BENCH_SQL")) {
    std::fprintf(stderr, "service: %s\nbare: %s\n", service.last().body.substr(0, 600).c_str(),
                 bare.last().body.substr(0, 600).c_str());
  }
  bench_beast::Alternate(state, service, bare, 20, 25);
  state.counters["bytes"] = double(service.last().body.size());
  state.counters["bare_bytes"] = double(bare.last().body.size());
  // Comes last, so the second chain is built and loaded only once the comparison is over.
  CountChainStatements(state, route, projection);
}

void BM_RolePageServiceOverBare(benchmark::State& state) {
  ServiceOverBare(state, kRolePath, "/core/role", kRoleProjection);
}
// One fixed iteration keeps the library from calling the function again to find a count, which
// would repeat the comparison and build another logging chain. Wall time is used because the
// servers' work is not in the calling thread's CPU time.
BENCHMARK(BM_RolePageServiceOverBare)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_DeptPageServiceOverBare(benchmark::State& state) {
  ServiceOverBare(state, kDeptPath, "/core/department", kDeptProjection);
}
BENCHMARK(BM_DeptPageServiceOverBare)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
