// A restricted reader's page of the log under the rule for entries about no record (a
// reader sees his own only) beside the rule before it (he saw everyone's), on SQLite
// (argument 0) and the PostgreSQL of CORE_TEST_POSTGRES (argument 1). The log holds 10,000
// entries about records and 10,000 logins of 21 users; the page of 50 with its relations and
// its count is read through the log's list read with each restriction, the rest of the
// option alike, and once through the log's logic as the route runs it. The reader's login
// context is in the Redis of CORE_TEST_REDIS.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/log_page.h"
#include "core/oplog/entries/query_store.h"
#include "lib/db/client.h"
#include "lib/json/json.h"

namespace {

using bench_log::kPostgres;
using bench_log::kSQLite;
constexpr int kEntries = 10000;

// The log with the logins.
bench_log::Fixture* FixtureOf(benchmark::State& state) {
  return bench_log::FixtureOf(state, kEntries, "log", [](bench_log::Fixture& f) {
    for (int done = 0; done < kEntries; done += 1000) {
      std::vector<db::Record> logins;
      for (int i = done; i < done + 1000; ++i) {
        json::object doc{{"id", "l" + std::to_string(100000 + i)}, {"type", "登录成功"}, {"remoteAddr", "10.0.0.2"},
                         {"time", "2024-03-05T14:07:09+08:00"},
                         {"user", {{"id", i % 21 == 20 ? std::string("bob") : "u" + std::to_string(i % 21)}}}};
        logins.push_back({entity::LogSchema().ToEntity(doc), &entity::LogSchema().Table()});
      }
      f.client->Save(ctx::Context(), bench_log::kProject, "log", &logins);
    }
  });
}

// bob's restriction: his records r0 to r99, the table permission, and the entries about no
// record (his own, or everyone's as before).
json::object Restriction(bool own_only) {
  json::array records;
  for (int i = 0; i < 100; ++i) records.emplace_back("r" + std::to_string(i));
  json::array alternatives{json::object{{"table", "site"}, {"tableData", {{"$in", records}}}},
                           json::object{{"needPermission", {{"$in", json::array{"site.view"}}}}}};
  for (const json::value& none : {json::value(""), json::value(nullptr)}) {
    json::object alternative{{"tableData", none}};
    if (own_only) alternative["user"] = "bob";
    alternatives.push_back(std::move(alternative));
  }
  return json::object{{"$or", std::move(alternatives)}};
}

void ThroughListRead(benchmark::State& state, bool own_only) {
  bench_log::Fixture* f = FixtureOf(state);
  if (!f) return;
  oplog::store::QueryDeps q;
  q.db = f->client;
  q.users = user::store::NewReads(f->client);
  q.dashboards = dashboard::store::NewReads(f->client);
  q.models = model::store::NewReads(f->client);
  const oplog::store::LogQuery reads(std::move(q));
  int64_t count = 0;
  for (auto _ : state) {
    db::QueryOption option = db::QueryOption::FromJson(json::Parse(bench_log::kPage));
    option.filter = Restriction(own_only);
    oplog::store::LogPage page = reads.Query(ctx::Context(), bench_log::kProject, std::move(option));
    if (page.entries.size() != 50) state.SkipWithError("wrong page");
    count = page.count;
    benchmark::DoNotOptimize(page);
  }
  state.counters["count"] = static_cast<double>(count);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_RestrictedPageOwnEntriesRule(benchmark::State& state) { ThroughListRead(state, true); }
void BM_RestrictedPageEveryonesEntriesBefore(benchmark::State& state) { ThroughListRead(state, false); }

void BM_RestrictedPageThroughLogic(benchmark::State& state) {
  bench_log::Fixture* f = FixtureOf(state);
  if (!f) return;
  bench_log::Restricted r;
  if (!r.Open(state, *f, f->client)) return;
  for (auto _ : state) {
    db::QueryOption option = db::QueryOption::FromJson(json::Parse(bench_log::kPage));
    oplog::logic::LogList list = r.entries->Query(ctx::Context(), bench_log::kProject, "bob", &option);
    if (list.entries.size() != 50) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(list);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

const bool kRegistered = [] {
  for (int engine : {kSQLite, kPostgres}) {
    // Alternating, so that each pair meets the same load.
    for (int round = 0; round < 2; ++round) {
      benchmark::RegisterBenchmark("BM_RestrictedPageEveryonesEntriesBefore", BM_RestrictedPageEveryonesEntriesBefore)
          ->Arg(engine)->UseRealTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_RestrictedPageOwnEntriesRule", BM_RestrictedPageOwnEntriesRule)
          ->Arg(engine)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_RestrictedPageThroughLogic", BM_RestrictedPageThroughLogic)
        ->Arg(engine)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
