// A share link through the whole chain (POST "/core/auth/share/:id" on loopback HTTP, the
// service's own modules, SQLite, real Redis and mosquitto) beside POST "/core/user" of a
// user with the same links: two roles and two departments, one argon2id hash each. At
// start it prints the statements each sends (counted from the SQL log of a second
// service). Needs Redis, mosquitto and etcd (CORE_TEST_REDIS, CORE_TEST_MQTT, CORE_TEST_ETCD).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/served_chain.h"
#include "core/app/config.h"
#include "lib/entity/kinds.h"

namespace {

constexpr const char* kProject = "sharebench";

// The caches' user cache reads through the platform client, which finds its services in etcd.
const std::set<std::string> kModules = {"路由", "etcd客户端", "平台客户端", "设置", "系统变量存储", "系统变量",     "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储",
                                        "部门记录读取", "用户存储", "角色",       "部门",     "缓存",     "数据权限",
                                        "用户",     "分享"};

struct Chain : bench_chain::ServedChain {
  int next = 0;

  Chain(const std::string& name, int64_t log_level)
      : ServedChain(name, kProject, log_level, kModules, [](app::config::Config& settings) {
          settings.app.etcd.endpoints = {std::getenv("CORE_TEST_ETCD")};
          settings.app.etcd.dial_timeout = 10;
          settings.app.jwt_auth.signing_key = "served-modules-key";  // the key of the chain's own tokens
        }) {
    const ctx::Context c;
    const auto save = [&](const entity::Schema& kind, const char* json) {
      client->UpdateTable(c, kProject, kind.TableName(), kind.Table());
      std::vector<db::Record> rows = {{kind.ToEntity(json::Parse(json).as_object()), &kind.Table()}};
      client->Save(c, kProject, kind.TableName(), &rows);
    };
    save(entity::UserSchema(), R"({"id":"root","name":"root"})");
    save(entity::RoleSchema(), R"({"id":"r1","name":"viewer"})");
    save(entity::RoleSchema(), R"({"id":"r2","name":"editor"})");
    save(entity::DeptSchema(), R"({"id":"d1","name":"north"})");
    save(entity::DeptSchema(), R"({"id":"d2","name":"south"})");
    for (const entity::Schema* links : {&entity::UserRole(), &entity::UserDept()}) {
      client->UpdateTable(c, kProject, links->TableName(), links->Table());
    }
  }

  std::string Share() {
    return Call("POST", "/core/auth/share/x", "root",
                R"({"shareUserType":"new","expireUse":3600,"user":{"isSuper":true},)"
                R"("roles":["r1","r2"],"department":["d1","d2"]})");
  }
  std::string CreateUser() {
    const std::string id = "u" + std::to_string(++next);
    return Call("POST", "/core/user", "root",
                R"({"id":")" + id + R"(","name":")" + id + R"(","password":"pass-1234",)"
                R"("roles":[{"id":"r1"},{"id":"r2"}],"department":[{"id":"d1"},{"id":"d2"}]})");
  }
  int64_t Links(const entity::Schema& kind) {
    return client->Count(ctx::Context(), kProject, kind.TableName(), db::QueryOption(), &kind.Table());
  }
};

void PrintStatements() {
  Chain chain("share-bench-count", 4);
  // The first of each creates the tables.
  std::string e = chain.Share() + chain.CreateUser();
  if (!e.empty()) {
    std::fprintf(stderr, "warm-up failed: %s\n", e.c_str());
    return;
  }
  const int64_t roles = chain.Links(entity::UserRole()), depts = chain.Links(entity::UserDept());
  if (roles != 4 || depts != 4) std::fprintf(stderr, "unexpected links: %lld roles, %lld departments\n",
                                             static_cast<long long>(roles), static_cast<long long>(depts));
  std::fprintf(stderr, "statements: share %d, ", bench_chain::Statements([&] { e += chain.Share(); }));
  std::fprintf(stderr, "user creation %d\n", bench_chain::Statements([&] { e += chain.CreateUser(); }));
  if (!e.empty()) std::fprintf(stderr, "failed: %s\n", e.c_str());
}

Chain& Shared() {
  static Chain chain("share-bench", 1);
  return chain;
}


bool Ready(benchmark::State& state) {
  if (std::getenv("CORE_TEST_ETCD")) return bench_chain::Ready(state);
  state.SkipWithError("CORE_TEST_ETCD is needed");
  return false;
}

void BM_ShareThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    if (std::string e = Shared().Share(); !e.empty()) return state.SkipWithError(e.c_str());
  }
}
BENCHMARK(BM_ShareThroughTheChain)->Unit(benchmark::kMillisecond);

void BM_UserCreationThroughTheChain(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    if (std::string e = Shared().CreateUser(); !e.empty()) return state.SkipWithError(e.c_str());
  }
}
BENCHMARK(BM_UserCreationThroughTheChain)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);
  if (std::getenv("CORE_TEST_REDIS") && std::getenv("CORE_TEST_MQTT") && std::getenv("CORE_TEST_ETCD")) PrintStatements();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
