// The caller-kind check on the request chain: the trivial "/core/ping" route behind the
// token check, once registered as before (no kind) and once from a route table with the
// kind "user", so that the service's access check runs before the handler; and the same
// route behind the token check with and without the check that the request's project was
// registered (the set of registered projects in memory, over a SQLite file). Both engines
// serve in process (no sockets, so the figure is the chain's own) and take turns in short
// rounds, so that the machine's other load falls on both alike. Counters: nanoseconds per
// request of each and the declared route's extra share in percent.
//
// The token's blacklist is read from Redis when CORE_TEST_REDIS names a server, as the
// service does; otherwise the token check has no store.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/factory.h"
#include "lib/http/context.h"
#include "lib/redis/factory.h"
#include "core/frame/module/route_table.h"
#include "core/auth/access_check.h"
#include "core/auth/registered_projects.h"
#include "lib/db/client.h"
#include "lib/db/settings.h"
#include "lib/entity/kinds.h"
#include "lib/auth/factory.h"
#include "lib/auth/settings.h"
#include "lib/auth/token_authority.h"
#include "lib/auth/token_check.h"
#include "lib/http/engine.h"
#include "lib/http/helpers.h"
#include "lib/redis/client.h"

namespace {

constexpr int kRounds = 20;
constexpr int kPerRound = 2000;

std::shared_ptr<auth::JWTAuth> Authority() {
  settings::JWTAuth o;
  o.signing_key = "access-bench-key";
  o.expired = 7200;
  const char* addr = std::getenv("CORE_TEST_REDIS");
  if (addr == nullptr || *addr == '\0') return auth::NewAuthWithBlacklist(nullptr, o);
  settings::Redis r;
  r.addrs = {addr};
  return auth::NewAuth(redisdb::NewClient(r), o);
}

// The frame's token check, the "/core" group with the request check's place, and the route.
std::unique_ptr<http::Engine> Engine(const std::shared_ptr<auth::JWTAuth>& tokens,
                                     const frame::AccessCheck* declared_check,
                                     std::function<bool(const std::string&)> project_exists = nullptr) {
  auto e = std::make_unique<http::Engine>();
  e->Use(auth::HttpTokenMiddleware({tokens, "root", nullptr, std::move(project_exists)}));
  http::RouterGroup core = e->Group("/core");
  core.Use([](http::Context& c) { c.Next(); });
  auto ok = [](http::Context& c) { http::ResOK(c); };
  if (declared_check == nullptr) {
    core.GET("/ping", ok);
  } else {
    core.Use([declared_check](http::Context& c) {
      c.Set(frame::kAccessCheckKey, declared_check);
      c.Next();
    });
    core.Handle("GET", "/ping", frame::Declared(frame::Access::kUser, ok));
  }
  return e;
}

double Serve(const http::Engine& e, const std::string& authorization) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kPerRound; ++i) {
    http::Request req("GET", "/core/ping");
    req.headers.Set("Authorization", authorization);
    req.headers.Set("X-Request-Project", "bench");
    http::Context c(req);
    e.ServeContext(c);
    if (c.response().status != 200) std::abort();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// Both engines in turns; the counters: nanoseconds per request of each (`today_ns` and
// `<name>_ns`) and the second's extra share in percent.
void Compare(benchmark::State& state, const http::Engine& today, const http::Engine& other, const std::string& name,
             const std::string& authorization) {
  double today_ns = 0, other_ns = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      today_ns += Serve(today, authorization);
      other_ns += Serve(other, authorization);
    }
  }
  const double requests = static_cast<double>(state.iterations()) * kRounds * kPerRound;
  state.counters["today_ns"] = today_ns / requests;
  state.counters[name + "_ns"] = other_ns / requests;
  state.counters["extra_pct"] = 100.0 * (other_ns - today_ns) / today_ns;
}

void BM_PingWithAndWithoutDeclaredKind(benchmark::State& state) {
  const auto tokens = Authority();
  const auto check = auth::NewAccessCheck({tokens, "root", nullptr});
  const auto today = Engine(tokens, nullptr);
  const auto declared = Engine(tokens, check.get());
  Compare(state, *today, *declared, "declared",
          tokens->GenerateToken({"project"}, "bench", "u1").AuthorizationValue());
}
BENCHMARK(BM_PingWithAndWithoutDeclaredKind)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PingWithAndWithoutProjectCheck(benchmark::State& state) {
  const std::string dir = "/tmp/access-bench-" + std::to_string(::getpid());
  settings::Gorm g;
  g.db_type = "sqlite3";
  g.sqlite3.path = dir + "/core.db";
  const std::shared_ptr<db::Client> db = db::NewClient(g);
  const entity::Schema& kind = entity::ProjectRegistration();
  db->UpdateTable(ctx::Context(), "bench", kind.TableName(), kind.Table());
  std::vector<db::Record> row{{kind.ToEntity(boost::json::object{{"id", "bench"}}), &kind.Table()}};
  db->Create(ctx::Context(), "bench", kind.TableName(), &row);
  const auto projects = std::make_shared<auth::RegisteredProjects>(db, "root");

  const auto tokens = Authority();
  const auto today = Engine(tokens, nullptr);
  const auto checked = Engine(tokens, nullptr, [projects](const std::string& p) { return projects->Exists(p); });
  Compare(state, *today, *checked, "checked", tokens->GenerateToken({"project"}, "bench", "u1").AuthorizationValue());
  db->Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PingWithAndWithoutProjectCheck)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
