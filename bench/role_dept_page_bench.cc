// The role and department list pages on SQLite: GET "/core/role" (100 roles with their
// member users) and GET "/core/department" (100 departments with their parents and member
// users) as the fronts run them through each logic for the root user, with the statements
// a page of 10 and a page of 100 run, beside the same statements on the sqlite3 C API.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_sqlite.h"
#include "bench/sql_statements.h"
#include "core/dept/logic_impl.h"
#include "core/dept/store.h"
#include "core/role/logic_impl.h"
#include "core/role/store.h"
#include "lib/entity/kinds.h"

namespace {

const std::string kProject = "roledeptbench";
constexpr int kRows = 100;   // roles, and departments
constexpr int kUsers = 200;  // two members each

std::string Numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

struct Fixture {
  std::string dir = (std::filesystem::temp_directory_path() / "role-dept-page-bench").string();
  std::string path = dir + "/core.db";
  std::shared_ptr<db::Client> client;

  Fixture() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    client = bench_sql::Client(path);
    ctx::Context c;
    const auto save = [&](const entity::Schema& kind, std::vector<entity::Row> rows) {
      client->UpdateTable(c, kProject, kind.TableName(), kind.Table());
      std::vector<db::Record> records;
      for (auto& r : rows) records.push_back({std::move(r), &kind.Table()});
      client->Save(c, kProject, kind.TableName(), &records);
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
  ~Fixture() {
    client->Close();
    std::filesystem::remove_all(dir);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

std::unique_ptr<role::logic::Roles> RolesOver(std::shared_ptr<db::Client> client) {
  role::logic::Deps d;
  d.store = role::store::NewStore(std::move(client), nullptr);
  d.root_user = "root";
  return std::make_unique<role::logic::Roles>(std::move(d));
}

std::unique_ptr<dept::logic::Depts> DeptsOver(std::shared_ptr<db::Client> client) {
  dept::logic::Deps d;
  d.store = dept::store::NewStore(std::move(client), nullptr);
  d.root_user = "root";
  return std::make_unique<dept::logic::Depts>(std::move(d));
}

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
  auto logged = bench_sql::Client(Shared().path, 4);
  auto logic = logic_over(logged);
  for (int limit : {10, 100}) {
    page(*logic, limit);
    const std::vector<std::string> statements = bench_sql::Statements([&] { page(*logic, limit); });
    if (std::getenv("ROLE_DEPT_BENCH_SQL")) {
      for (const auto& s : statements) std::fprintf(stderr, "%s\n", s.c_str());
    }
    state.counters["statements/" + std::to_string(limit)] = static_cast<double>(statements.size());
  }
  logged->Close();
}

void BM_RolePageThroughLogic(benchmark::State& state) {
  auto roles = RolesOver(Shared().client);
  for (auto _ : state) {
    if (RolePage(*roles, kRows) != kRows) state.SkipWithError("wrong page");
  }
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

// The same statements on the sqlite3 C API, the page assembled as documents.
class BarePages : public bench_sql::BareSqlite {
 public:
  using BareSqlite::BareSqlite;

  json::array Roles(int limit) {
    Rows(R"(SELECT count(*) FROM "role" WHERE "disabled" IS NULL)");
    Rows(R"(SELECT count(*) FROM "role")");
    const auto page = Rows(R"(SELECT "name","id" FROM "role" ORDER BY "id" asc LIMIT )" + std::to_string(limit));
    std::vector<std::string> ids;
    for (const auto& r : page) ids.push_back(r[1]);
    return WithMembers(page, ids, "user_role", "roleId", 2, [](const auto& r) {
      return json::object{{"id", r[1]}, {"name", r[0]}};
    });
  }

  json::array Depts(int limit) {
    Rows(R"(SELECT count(*) FROM "dept")");
    const auto page = Rows(R"(SELECT "name","parent","id" FROM "dept" ORDER BY "id" asc LIMIT )" + std::to_string(limit));
    std::vector<std::string> ids, parent_ids;
    for (const auto& r : page) {
      ids.push_back(r[2]);
      if (!r[1].empty()) parent_ids.push_back(r[1]);
    }
    std::map<std::string, std::string> parents;
    for (const auto& p : Rows(R"(SELECT "id","name" FROM "dept" WHERE "id" in )" + In(parent_ids.size()) + R"( ORDER BY "id" asc)",
                              parent_ids)) {
      parents[p[0]] = p[1];
    }
    return WithMembers(page, ids, "user_dept", "departmentId", 2, [&](const auto& r) {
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
    std::map<std::string, std::vector<std::string>> members;
    std::vector<std::string> user_ids;
    for (const auto& l : Rows("SELECT * FROM \"" + links + "\" WHERE \"" + column + "\" in " + In(ids.size()) +
                                  R"( ORDER BY "id" asc)",
                              ids)) {
      members[l[linked_column]].push_back(l[1]);
      user_ids.push_back(l[1]);
    }
    std::map<std::string, std::string> names;
    for (const auto& u : Rows(R"(SELECT "id","name" FROM "user" WHERE "id" in )" + In(user_ids.size()) + R"( ORDER BY "id" asc)",
                              user_ids)) {
      names[u[0]] = u[1];
    }
    json::array out;
    for (const auto& r : page) {
      json::object d = doc(r);
      json::array users;
      for (const auto& u : members[std::string(d.at("id").as_string())]) users.push_back(json::object{{"id", u}, {"name", names[u]}});
      d["users"] = std::move(users);
      out.push_back(std::move(d));
    }
    return out;
  }
};

void BM_RolePageBare(benchmark::State& state) {
  BarePages bare(Shared().path);
  for (auto _ : state) {
    if (bare.Roles(kRows).size() != kRows) state.SkipWithError("wrong page");
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RolePageBare)->Unit(benchmark::kMillisecond);

void BM_DeptPageBare(benchmark::State& state) {
  BarePages bare(Shared().path);
  for (auto _ : state) {
    if (bare.Depts(kRows).size() != kRows) state.SkipWithError("wrong page");
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeptPageBare)->Unit(benchmark::kMillisecond);

}  // namespace
