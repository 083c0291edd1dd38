// One page of in-site messages (20, with the count) for an ordinary user who holds 100,000
// status rows, through the message logic and store on SQLite, beside the same page from the
// sqlite3 C API as one join, its count and the page's status rows, and beside the logic's
// own statements (the restriction as an EXISTS on his status rows) on the same API. The
// restriction binds one value, so the page also shows that it stays within the engine's
// bound-parameter limit. The same page also through the full chain: GET "/core/message"
// on loopback HTTP with the user's token, served by the service's own modules over a
// second SQLite file holding the same rows (needs CORE_TEST_REDIS and CORE_TEST_MQTT).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/served_chain.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "core/message/logic_impl.h"
#include "lib/db/client.h"
#include "lib/db/sqlite_files.h"
#include "lib/entity/kinds.h"
#include "lib/json/json.h"
#include "lib/testing/http_client.h"

namespace {

constexpr int kMessages = 200;
constexpr int kStatusRows = 100000;
const std::string kProject = "messagebench";

// The 200 messages to the user and his 100,000 status rows, 199,800 of them of messages
// that are gone.
void Fill(const std::shared_ptr<db::Client>& client) {
  message::logic::Message messages(message::store::NewMessage(client), "root", nullptr);
  ctx::Context c;
  for (int i = 0; i < kMessages; ++i) {
    json::object doc = json::Parse(R"({"messageType":"通知","data":{"n":1},"user":[{"id":"busy"}]})").as_object();
    messages.Create(c, kProject, doc);
  }
  const auto& kind = entity::MessageStatus();
  for (int done = kMessages; done < kStatusRows; done += 5000) {
    std::vector<db::Record> rows;
    for (int i = done; i < std::min(done + 5000, kStatusRows); ++i) {
      entity::Row r;
      r.Set("messageId", "gone-" + std::to_string(i));
      r.Set("userId", std::string("busy"));
      r.Set("isRead", false);
      r.Set("isDelete", false);
      rows.push_back({std::move(r), &kind.Table()});
    }
    client->Save(c, kProject, kind.TableName(), &rows);
  }
}

struct Fixture {
  std::string dir = (std::filesystem::temp_directory_path() / "message-bench").string();
  std::string path = dir + "/core.db";
  std::shared_ptr<db::Client> client;
  std::shared_ptr<message::logic::Message> messages;

  Fixture() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = path;
    s.max_open_conns = 2;
    s.max_idle_conns = 2;
    s.log_level = 1;
    client = db::NewClient(s);
    messages = std::make_shared<message::logic::Message>(message::store::NewMessage(client), "root", nullptr);
    Fill(client);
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

void BM_MessagePageThroughLogic(benchmark::State& state) {
  Fixture& f = Shared();
  ctx::Context c;
  const json::value option = json::Parse(R"({"limit":20,"withCount":true,"project":{"messageType":1,"data":1}})");
  for (auto _ : state) {
    message::logic::Page page = f.messages->Query(c, kProject, "busy", db::QueryOption::FromJson(option));
    if (page.docs.size() != 20 || page.count != kMessages) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(page);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessagePageThroughLogic)->Unit(benchmark::kMillisecond);

// The service's message module on loopback HTTP over the same rows; "busy" is an ordinary
// user of the project.
struct HttpChain : bench_chain::ServedChain {
  HttpChain() : ServedChain("message-http-bench", kProject, 1, {"路由", "站内信"}) {
    const ctx::Context c;
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()}) {
      client->UpdateTable(c, kProject, kind->TableName(), kind->Table());
    }
    std::vector<db::Record> users = {
        {entity::UserSchema().ToEntity(json::object{{"id", "busy"}, {"name", "busy"}}), &entity::UserSchema().Table()}};
    client->Save(c, kProject, "user", &users);
    Fill(client);
  }
};

void BM_MessagePageThroughHttp(benchmark::State& state) {
  if (!bench_chain::Ready(state)) return;
  static HttpChain chain;
  const std::string path =
      "/core/message" + http_test::QueryParam(R"({"limit":20,"withCount":true,"project":{"messageType":1,"data":1}})");
  for (auto _ : state) {
    const std::string failure = chain.Call("GET", path, "busy");
    if (!failure.empty()) return state.SkipWithError(("page answered " + failure).c_str());
    if (json::Parse(chain.last).as_array().size() != 20) return state.SkipWithError("wrong page");
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessagePageThroughHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page, its count and the page's status rows on the sqlite3 C API.
void BarePage(benchmark::State& state, const char* page_sql, const char* count_sql) {
  Fixture& f = Shared();
  sqlite3* conn = nullptr;
  sqlite3_open(db::SqliteProjectFile(f.path, kProject).c_str(), &conn);
  for (auto _ : state) {
    json::array docs;
    std::vector<std::string> ids;
    sqlite3_stmt* page = nullptr;
    sqlite3_prepare_v2(conn, page_sql, -1, &page, nullptr);
    sqlite3_bind_text(page, 1, "busy", -1, SQLITE_STATIC);
    while (sqlite3_step(page) == SQLITE_ROW) {
      json::object d;
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(page, 0)));
      d["id"] = ids.back();
      d["messageType"] = reinterpret_cast<const char*>(sqlite3_column_text(page, 1));
      d["data"] = json::Parse(reinterpret_cast<const char*>(sqlite3_column_text(page, 2)));
      docs.emplace_back(std::move(d));
    }
    sqlite3_finalize(page);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(conn, count_sql, -1, &count, nullptr);
    sqlite3_bind_text(count, 1, "busy", -1, SQLITE_STATIC);
    sqlite3_step(count);
    const int64_t n = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    std::string status_sql = R"(SELECT "messageId", "isRead", "isDelete" FROM "message_user" WHERE "userId" = ? AND "messageId" IN ()";
    for (size_t i = 0; i < ids.size(); ++i) status_sql += i ? ",?" : "?";
    status_sql += ")";
    sqlite3_stmt* status = nullptr;
    sqlite3_prepare_v2(conn, status_sql.c_str(), -1, &status, nullptr);
    sqlite3_bind_text(status, 1, "busy", -1, SQLITE_STATIC);
    for (size_t i = 0; i < ids.size(); ++i) sqlite3_bind_text(status, static_cast<int>(i + 2), ids[i].c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(status) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(status, 1));
    sqlite3_finalize(status);
    if (docs.size() != 20 || n != kMessages) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(docs);
  }
  sqlite3_close(conn);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MessagePageBareJoin(benchmark::State& state) {
  BarePage(state,
           R"(SELECT m."id", m."messageType", m."data" FROM "message" m JOIN "message_user" s ON s."messageId" = m."id")"
           R"( WHERE s."userId" = ? LIMIT 20)",
           R"(SELECT count(*) FROM "message" m JOIN "message_user" s ON s."messageId" = m."id" WHERE s."userId" = ?)");
}
BENCHMARK(BM_MessagePageBareJoin)->Unit(benchmark::kMillisecond);

void BM_MessagePageBareExists(benchmark::State& state) {
  BarePage(state,
           R"(SELECT "id", "messageType", "data" FROM "message" WHERE EXISTS (SELECT 1 FROM "message_user" s)"
           R"( WHERE s."messageId" = "message"."id" AND s."userId" = ?) LIMIT 20)",
           R"(SELECT count(*) FROM "message" WHERE EXISTS (SELECT 1 FROM "message_user" s)"
           R"( WHERE s."messageId" = "message"."id" AND s."userId" = ?))");
}
BENCHMARK(BM_MessagePageBareExists)->Unit(benchmark::kMillisecond);

}  // namespace
