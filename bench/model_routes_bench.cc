// The model list route: GET "/core/t/schema" for a page of 20 of 500 models with feature
// columns, over loopback HTTP through the service's own modules on SQLite (the caller an
// administrator, so the visibility check is one user read), beside the two reads of that
// page made directly through the model store (the page of rows for the feature union,
// then the page read again under it). To split the route's time: the model logic's list
// called directly, and a token route that reads nothing (the HTTP frame and the token).
// Needs Redis (CORE_TEST_REDIS).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app/testing/served_models.h"
#include "core/model/store/store_relations.h"
#include "core/model/store/store_writes.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/db/settings.h"
#include "lib/redis/factory.h"
#include "lib/redis/settings.h"
#include "lib/testing/http_client.h"

namespace {

// Times the model list at three depths, over HTTP, in the logic and as plain store reads, with an
// empty route to show what the HTTP frame costs. All the benchmarks use one fixture, made on first
// use, and only read from it, so their order does not change the data. When the fixture could not
// be set up it holds an error text and no server, and each benchmark checks that text before it
// touches anything else.
constexpr int kModels = 500;
constexpr const char* kProject = "bench";
constexpr const char* kPage = R"({"sort":{"id":1},"skip":200,"limit":20,"withCount":true})";

// A non-empty `error` means that `client` and `served` are null. The destructor also runs in that
// state, which is why it tests the client before closing it.
struct Fixture {
  std::string dir = (std::filesystem::temp_directory_path() / "model-routes-bench").string();
  std::shared_ptr<db::Client> client;
  std::unique_ptr<model::testing::ServedModels> served;
  std::string error;

  Fixture() {
    const char* redis_addr = std::getenv("CORE_TEST_REDIS");
    if (redis_addr == nullptr) {
      error = "CORE_TEST_REDIS is not set";
      return;
    }
    // The last argument 0 keeps a value that the environment already has; the compiled-in path is
    // only the default.
    setenv("CORE_SOURCE_DIR", CORE_SOURCE_DIR, 0);  // the gRPC frame's message files
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
    s.max_open_conns = 4;
    s.max_idle_conns = 4;
    s.log_level = 1;
    client = db::NewClient(s);
    client->CreateDB(kProject);
    settings::Redis r;
    r.addrs = {redis_addr};
    served = std::make_unique<model::testing::ServedModels>(client, redisdb::NewClient(r), "root");

    const entity::Schema& users = entity::UserSchema();
    // Requests are made as "admin", not as the "root" named above, so this user row has to be
    // stored before the first request.
    std::vector<db::Record> admin = {{users.ToEntity(json::object{{"id", "admin"}, {"name", "admin"}, {"isSuper", true}}),
                                      &users.Table()}};
    client->Save(ctx::Context(), kProject, users.TableName(), &admin);

    for (int i = 0; i < kModels; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "m%04d", i);
      json::object def = json::Parse(R"({"title":"","schema":{"properties":{"name":{"type":"string"},
        "temp":{"type":"number"}}},"device":{"settings":{"network":{"timeout":60}}}})").as_object();
      def["id"] = id;
      def["title"] = std::string("model ") + id;
      // Even models carry the computed feature here, so the page m0200 to m0219 holds ten models
      // with it and ten without.
      if (i % 2 == 0) {
        def["function"] = json::array{"device", "computed"};
        def["computed"] = json::object{{"tags", json::array{json::object{{"id", "t1"}, {"name", "sum"}}}}};
      } else {
        def["function"] = json::array{"device"};
      }
      // The layout is brought up to date before the row is built from it. Model 0 already names
      // both functions, so later models add no new feature.
      served->store->layouts().ChangeTableStructStruct(kProject, def);
      json::object data = def;
      model::layout::DynamicRow row = served->store->layouts().GetTableStruct(kProject, data, def);
      served->store->writes().CreateWrap(ctx::Context(), kProject, &row, def,
                                         model::store::Relations::GetTableRelations(def));
    }
  }
  ~Fixture() {
    // The server goes first because it was built on this client; closing the database under it
    // would leave it serving from a closed client. The directory is removed last, when its
    // database file is no longer in use.
    served.reset();
    if (client) client->Close();
    std::filesystem::remove_all(dir);
  }
};

// The benchmark library may call a benchmark function several times to settle its iteration count.
// A static fixture is seeded once for all those calls and is torn down at program exit.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_ListRouteOverHTTP(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  CURL* handle = curl_easy_init();
  // The JSON has quotes and braces, which a URL cannot carry raw. Length 0 makes curl measure the
  // string itself. The result belongs to curl, so it is released with curl_free once the URL has
  // its own copy.
  char* escaped = curl_easy_escape(handle, kPage, 0);
  const std::string url = f.served->http->Url(std::string("/core/t/schema?query=") + escaped);
  curl_free(escaped);
  http_test::Options o;
  // The token is made once, ahead of the loop, so the cost of making it is not in the route's
  // time.
  o.headers = {std::string("x-request-project: ") + kProject,
               "Authorization: Bearer " + f.served->TokenOf(kProject, "admin")};
  for (auto _ : state) {
    http_test::Reply r = http_test::Fetch("GET", url, o, handle);
    // The total comes back as text in the count header, "500" here. The body is not parsed, which
    // keeps JSON decoding on the client side out of the time.
    if (r.status != 200 || r.Header("count") != std::to_string(kModels)) {
      state.SkipWithError(("unexpected answer: " + std::to_string(r.status) + " " + r.body.substr(0, 200)).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.body);
  }
  curl_easy_cleanup(handle);
}
BENCHMARK(BM_ListRouteOverHTTP)->Unit(benchmark::kMicrosecond);

// The frame's share: a token route whose logic answers [] without a read.
void BM_EmptyStatsRouteOverHTTP(benchmark::State& state) {
  // The handle, headers and token are set up as for the list route, so the gap between the two
  // times is the work of the list itself.
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  CURL* handle = curl_easy_init();
  const std::string url = f.served->http->Url("/core/t/status/stats");
  http_test::Options o;
  o.headers = {std::string("x-request-project: ") + kProject,
               "Authorization: Bearer " + f.served->TokenOf(kProject, "admin")};
  for (auto _ : state) {
    http_test::Reply r = http_test::Fetch("GET", url, o, handle);
    if (r.status != 200 || r.body != "[]") {
      state.SkipWithError(("unexpected answer: " + std::to_string(r.status) + " " + r.body.substr(0, 200)).c_str());
      break;
    }
  }
  curl_easy_cleanup(handle);
}
BENCHMARK(BM_EmptyStatsRouteOverHTTP)->Unit(benchmark::kMicrosecond);

// The model logic's list alone, as the route calls it: where the route's time goes.
void BM_LogicQuery(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const ctx::Context c;
  for (auto _ : state) {
    // The option is parsed inside the loop because the route, too, receives its query as text with
    // each request.
    model::logic::Page page = f.served->models->Query(c, kProject, "admin", db::QueryOption::FromJson(json::Parse(kPage)));
    if (page.total != kModels || page.models.size() != 20) {
      state.SkipWithError("wrong page");
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_LogicQuery)->Unit(benchmark::kMicrosecond);

// Unlike a fixed projection, this one is derived on each iteration: read the page's function
// lists, join them, then read the same page again with one column per feature. The time therefore
// includes parsing the option twice and forming the union.
void BM_TwoStoreReadsDirect(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const ctx::Context c;
  for (auto _ : state) {
    db::QueryOption rows_page = db::QueryOption::FromJson(json::Parse(kPage));
    // The page text has no projection of its own, so this read is narrowed to the function column.
    rows_page.project["function"] = 1;
    std::vector<entity::Row> rows;
    f.served->store->Query(c, kProject, rows_page, &rows);
    json::array features;
    for (const auto& row : rows) {
      json::object doc = entity::TableSchema().FromEntity(row);
      const json::value* list = doc.if_contains("function");
      if (list == nullptr || !list->is_array()) continue;
      for (const auto& name : list->get_array()) {
        // Keeps each name once, in the order first seen: m0200 gives device and computed, and
        // m0201 adds nothing. A linear search is enough for so few names.
        if (std::find(features.begin(), features.end(), name) == features.end()) features.push_back(name);
      }
    }
    db::QueryOption again = db::QueryOption::FromJson(json::Parse(kPage));
    again.project = json::object{{"id", 1}, {"title", 1}, {"function", 1}};
    // A feature's name is also the name of its column, so the union above adds device and computed
    // to the three fixed columns.
    for (const auto& name : features) again.project[name.get_string()] = 1;
    std::vector<json::object> docs;
    const int64_t total = f.served->store->QueryDynamic(c, kProject, again,
                                                        json::object{{"id", ""}, {"function", features}}, &docs);
    if (total != kModels || docs.size() != 20) {
      state.SkipWithError("wrong page");
      break;
    }
    benchmark::DoNotOptimize(docs);
  }
}
BENCHMARK(BM_TwoStoreReadsDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
