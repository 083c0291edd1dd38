// Throughput under many clients on the service's mix of model and user traffic: 70% model
// lists (GET "/core/t/schema", a page of 20 of 200 models), 20% user lists (GET "/core/user")
// and 10% model writes (PATCH of one of the models), over loopback HTTP through the
// service's own modules on SQLite. 32 and then 200 clients, each on its own connection,
// for LOAD_MIX_SECONDS (default 10) each; printed: requests per second, p50 and p99 per
// request, failed answers, and the 200-client throughput as a share of the 32-client one.
// Needs Redis (CORE_TEST_REDIS). Its own main: the two runs side by side in one process.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/closed_loop.h"
#include "core/app/testing/served_models.h"
#include "core/model/store/store_relations.h"
#include "core/model/store/store_writes.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/settings.h"
#include "lib/testing/http_client.h"

namespace {

// Used both to seed the models and to choose the target of a write, so every PATCH names a model
// that exists: m0000 to m0199.
constexpr int kModels = 200;
// The database, the seeded records, the token and the request header must all name this same
// project.
constexpr const char* kProject = "bench";

using bench_loop::Result;

// Runs a closed loop: each client sends its next request only once the last one has been answered,
// so the number of requests in flight never exceeds the number of clients.
Result Run(model::testing::ServedModels& served, const std::string& token, int clients, double seconds) {
  CURL* escaper = curl_easy_init();
  // A length of 0 makes curl measure the text itself. The escaped copy belongs to curl and is
  // released with curl_free once the URL has been built from it.
  char* page = curl_easy_escape(escaper, R"({"sort":{"id":1},"skip":100,"limit":20,"withCount":true})", 0);
  const std::string model_list = served.http->Url(std::string("/core/t/schema?query=") + page);
  curl_free(page);
  curl_easy_cleanup(escaper);
  const std::string user_list = served.http->Url("/core/user");

  std::atomic<bool> stop{false};
  std::atomic<int64_t> failed{0};
  // One list per client, created before the threads start, so each thread appends to its own
  // without a lock; they are read only after the joins.
  std::vector<std::vector<double>> latencies(clients);
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      // An easy handle must not be used by two threads at once, so each client owns one and passes
      // it to all its requests.
      CURL* handle = curl_easy_init();
      http_test::Options o;
      o.headers = {std::string("x-request-project: ") + kProject, "Authorization: Bearer " + token,
                   "Content-Type: application/json"};
      o.timeout_ms = 60000;
      // Clients take interleaved numbers, so no two send the same one. Of 32 clients, client 3
      // takes 3, 35 and 67, whose last digits give two model lists and then a user list.
      for (int64_t i = t; !stop.load(std::memory_order_relaxed); i += clients) {
        const int kind = static_cast<int>(i % 10);
        const auto start = std::chrono::steady_clock::now();
        http_test::Reply r;
        if (kind < 7) {
          r = http_test::Fetch("GET", model_list, o, handle);
        } else if (kind < 9) {
          r = http_test::Fetch("GET", user_list, o, handle);
        } else {
          char id[16];
          // Dividing by 10 drops the digit that chose the kind: request 1239 writes m0123, and
          // request 2009 wraps round to m0000. The format must match the ids seeded in main.
          std::snprintf(id, sizeof id, "m%04d", static_cast<int>(i / 10 % kModels));
          // Works on a copy, so the body does not stay in the options of the following GETs.
          http_test::Options w = o;
          // The request number makes each icon differ from every other one written in the same
          // run.
          w.body = R"({"icon":"i)" + std::to_string(i) + R"("})";
          r = http_test::Fetch("PATCH", served.http->Url(std::string("/core/t/schema/") + id), w, handle);
        }
        // Recorded before the status is checked, so failed answers are among the samples too.
        latencies[t].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (r.status != 200) {
          // The atomic increment returns the old count, so exactly one thread sees 0 and prints;
          // later failures are only counted.
          if (failed++ == 0) std::fprintf(stderr, "first failed answer: %ld %s\n", r.status, r.body.substr(0, 300).c_str());
        }
      }
      curl_easy_cleanup(handle);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Clients look at the flag between requests, so the joins wait for those still in flight.
  stop = true;
  for (auto& t : threads) t.join();

  return bench_loop::Summed(latencies, seconds, failed);
}

}  // namespace

int main() {
  const char* redis_addr = std::getenv("CORE_TEST_REDIS");
  if (redis_addr == nullptr) {
    std::fprintf(stderr, "CORE_TEST_REDIS is not set\n");
    return 1;
  }
  const char* seconds_text = std::getenv("LOAD_MIX_SECONDS");
  const double seconds = seconds_text ? std::atof(seconds_text) : 10.0;
  // The final 0 keeps a value already in the environment; the compiled-in path is only the
  // fallback.
  setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string dir = (std::filesystem::temp_directory_path() / "load-mix-bench").string();
  // Clears what an interrupted run may have left, so the models and users are seeded into an empty
  // database.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  settings::Gorm s;
  s.db_type = "sqlite3";
  s.sqlite3.path = dir + "/core.db";
  s.max_open_conns = 8;
  s.max_idle_conns = 8;
  s.log_level = 1;
  auto client = db::NewClient(s);
  client->CreateDB(kProject);
  settings::Redis r;
  r.addrs = {redis_addr};
  {
    // Lives in an inner block so that it is destroyed before the client is closed and the
    // directory removed.
    model::testing::ServedModels served(client, redisdb::NewClient(r), "root");
    const entity::Schema& users = entity::UserSchema();
    std::vector<db::Record> people;
    for (int i = 0; i < 50; ++i) {
      // The first of the 50 users is the super user "admin", for whom the token is issued below.
      const std::string id = i == 0 ? "admin" : "user" + std::to_string(i);
      people.push_back({users.ToEntity(json::object{{"id", id}, {"name", id}, {"isSuper", i == 0}}), &users.Table()});
    }
    client->Save(ctx::Context(), kProject, users.TableName(), &people);
    for (int i = 0; i < kModels; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "m%04d", i);
      json::object def = json::Parse(R"({"schema":{"properties":{"name":{"type":"string"},"temp":{"type":"number"}}},
        "function":["device"],"device":{"settings":{"network":{"timeout":60}}}})").as_object();
      def["id"] = id;
      def["title"] = std::string("model ") + id;
      // The layout is changed from the definition before a row is built for it, and the row is
      // then stored with the relations found in that definition.
      served.store->layouts().ChangeTableStructStruct(kProject, def);
      json::object data = def;
      model::layout::DynamicRow row = served.store->layouts().GetTableStruct(kProject, data, def);
      served.store->writes().CreateWrap(ctx::Context(), kProject, &row, def,
                                        model::store::Relations::GetTableRelations(def));
    }
    const std::string token = served.TokenOf(kProject, "admin");
    // The result is dropped, but its writes stay in the database that both measured runs use.
    Run(served, token, 8, 1.0);  // warm-up
    const Result few = Run(served, token, 32, seconds);
    const Result many = Run(served, token, 200, seconds);
    for (const auto& [clients, res] : {std::pair{32, few}, std::pair{200, many}}) {
      std::printf("%3d clients: %8.1f requests/s  p50 %7.2f ms  p99 %8.2f ms  failed %lld\n", clients, res.per_second,
                  res.p50_ms, res.p99_ms, static_cast<long long>(res.failed));
    }
    // For example, 900 requests per second against 1000 prints 0.90. The target is only printed: a
    // lower share does not change the exit code.
    std::printf("200-client throughput / 32-client: %.2f (target >= 0.80)\n",
                few.per_second > 0 ? many.per_second / few.per_second : 0.0);
  }
  client->Close();
  std::filesystem::remove_all(dir);
  return 0;
}
