#include "lib/tsdb/tdengine/client.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/crypto/base64.h"
#include "lib/testing/captured_log.h"
#include "lib/tsdb/tdengine/dsn.h"
#include "lib/tsdb/tdengine/test_rest_server.h"
#include "lib/util/scoped_local_zone.h"

namespace tsdb::tdengine {
namespace {

using tdengine_test::Ok;
using tdengine_test::Refused;
using tdengine_test::Reply;

// A store that knows the databases and super tables created through it.
struct Store {
  std::mutex mutex;
  std::set<std::string> databases, tables;
  std::chrono::milliseconds insert_delay{0};
  int64_t affected_less = 0;

  Reply Answer(const std::string& s) {
    std::lock_guard lock(mutex);
    if (s.rfind("SELECT count(*)", 0) == 0) {
      const bool known = s.find("'p1'") != std::string::npos && databases.count("p1");
      return {R"({"code":0,"column_meta":[["c","BIGINT",8]],"data":[[)" + std::string(known ? "1" : "0") + "]],\"rows\":1}"};
    }
    if (s.rfind("create database", 0) == 0) {
      databases.insert(s.substr(s.find('`')));
      if (s.find("`p1`") != std::string::npos) databases.insert("p1");
      return {Ok(0)};
    }
    if (s.find("`nodb`") != std::string::npos) return {Refused(904, "Database not exist")};
    if (s.rfind("select * from", 0) == 0) {
      if (!tables.count("m")) return {Refused(9826, "Table does not exist")};
      return {R"({"code":0,"column_meta":[["ts","TIMESTAMP",8],["a","DOUBLE",8],["s","NCHAR",100],["id","VARCHAR",24],["department","VARCHAR",96]],"data":[],"rows":0})"};
    }
    if (s.rfind("create table", 0) == 0) {
      tables.insert("m");
      return {Ok(0)};
    }
    if (s.rfind("ALTER TABLE", 0) == 0) return {Ok(0)};
    if (s.rfind("INSERT INTO", 0) == 0) {
      int64_t parts = 0;
      for (size_t at = 0; (at = s.find(" USING ", at)) != std::string::npos; ++at) ++parts;
      return {Ok(parts - affected_less), insert_delay};
    }
    if (s.find("`nodb`") != std::string::npos) return {Refused(904, "Database not exist")};
    return {R"({"code":0,"column_meta":[["ts","TIMESTAMP",8],["a","DOUBLE",8],["n","NCHAR",10]],"data":[["2023-01-01 08:00:00.5","1.5","x\u0000y"],["2023-01-01 08:00:01.000",2,"12:00"]],"rows":2})"};
  }
};

Row RowOf(std::string record, int64_t ms, json::object fields, std::string department = "D1") {
  Row r;
  r.table_name = "m";
  r.sub_table_name = record;
  r.ts = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  r.tags = {{"id", record}, {"department", department}};
  r.fields = std::move(fields);
  return r;
}

settings::TDengine Settings(const tdengine_test::RestServer& server, int64_t batch = 0) {
  return settings::TDengine{"taosRestful", server.Addr(), batch};
}

TEST(TDengineClient, StartsWithoutATimeLimitAndCreatesItsDatabase) {
  Store store;
  tdengine_test::RestServer server([&](const std::string& s) {
    Reply r = store.Answer(s);
    r.delay = std::chrono::milliseconds(50);
    return r;
  });
  TDengine client(Settings(server), "core", 0, 0);  // Timeout 0: no limit
  EXPECT_EQ(server.Statements(), std::vector<std::string>{"create database if not exists `core`"});
  EXPECT_EQ(server.Authorization(), "Basic cm9vdDp0YW9zLXNlY3JldA==");  // root:taos-secret
}

TEST(TDengineClient, RefusedSettingsNameWhatIsWrongButNeverThePassword) {
  Store store;
  tdengine_test::RestServer server([&](const std::string& s) { return store.Answer(s); });
  for (auto [driver, addr, db] : {std::tuple{"taosWS", server.Addr(), "core"}, {"taosSql", server.Addr(), "core"},
                                  {"taosRestful", std::string("root:taos-secret@tcp(x)/"), "core"},
                                  {"taosRestful", server.Addr(), "co`re"}}) {
    try {
      TDengine client(settings::TDengine{driver, addr, 0}, db, 1, 5);
      ADD_FAILURE() << driver;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).find("taos-secret"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(MaskDsn("root:taos-secret@http(h:6041)/"), "root:******@http(h:6041)/");
}

TEST(TDengineClient, LogsAndErrorsNeverShowThePassword) {
  Store store;
  tdengine_test::RestServer server([&](const std::string& s) { return store.Answer(s); });
  testing_support::CapturedLog log;  // debug: every statement is logged
  std::vector<std::string> texts;
  {
    TDengine client(settings::TDengine{"taosRestful", server.Addr("taos-pw-9"), 0}, "core", 1, 5);
    client.Write("p1", {RowOf("r1", 1, {{"a", 1.5}, {"s", "t"}})});
    try {
      client.Write("p1", {RowOf("r1", 2, {{"s", 5}})});
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      texts.push_back(e.what());
    }
    client.Query("nodb", "select * from `nodb`.`m`");
  }
  // A store that is away: the start-up's database statement fails.
  try {
    TDengine away(settings::TDengine{"taosRestful", "root:taos-pw-9@http(127.0.0.1:1)/", 0}, "core", 1, 5);
    ADD_FAILURE() << "started";
  } catch (const Error& e) {
    texts.push_back(e.what());
  }
  const std::string basic = crypto::Base64Encode("root:taos-pw-9");
  EXPECT_GT(log.Count("DEBUG", "TDengine 插入语句"), 0);
  EXPECT_GT(log.Count("ERROR", "表操作错误"), 0);
  std::vector<std::string> lines = log.Lines();
  lines.insert(lines.end(), texts.begin(), texts.end());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("taos-pw-9"), std::string::npos) << line;
    EXPECT_EQ(line.find(basic), std::string::npos) << line;
  }
}

TEST(TDengineClient, FirstWriteCreatesDatabaseTableAndInsertsEscaped) {
  Store store;
  tdengine_test::RestServer server([&](const std::string& s) { return store.Answer(s); });
  TDengine client(Settings(server), "core", 1, 5);
  server.Clear();
  client.Write("p1", {RowOf("r1", 1672531200000, {{"a", 1.5}, {"s", "it's \\ ok"}}, "D'1")});
  const std::vector<std::string> want = {
      "SELECT count(*) as c FROM INFORMATION_SCHEMA.INS_DATABASES WHERE NAME='p1';",
      "create database if not exists `p1`",
      "select * from `p1`.`m` limit 1;",
      "create table if not exists `p1`.`m` (`ts` TIMESTAMP, `a` DOUBLE, `s` NCHAR(100)) TAGS(`id` BINARY(24), "
      "`department` BINARY(96))",
      "INSERT INTO `p1`.`r1` USING `p1`.`m` TAGS('r1','D\\'1') (`ts`,`a`,`s`) VALUES(1672531200000,1.5,'it\\'s \\\\ "
      "ok')\n"};
  EXPECT_EQ(server.Statements(), want);
  // A new field adds its column before the insert; the table is known now.
  server.Clear();
  client.Write("p1", {RowOf("r`2", 1672531201000, {{"a", 2.5}, {"b", true}})});
  const std::vector<std::string> later = {
      "ALTER TABLE `p1`.`m` ADD COLUMN `b` BOOL;",
      "INSERT INTO `p1`.`r``2` USING `p1`.`m` TAGS('r`2','D1') (`ts`,`a`,`b`) VALUES(1672531201000,2.5,true)\n"};
  EXPECT_EQ(server.Statements(), later);
  // A restarted client reads the columns back from the table.
  TDengine again(Settings(server), "core", 1, 5);
  server.Clear();
  again.Write("p1", {RowOf("r1", 1672531202000, {{"a", 3.5}})});
  EXPECT_EQ(server.Statements().size(), 3u);  // database check, column read, insert
  EXPECT_EQ(server.Statements()[1], "select * from `p1`.`m` limit 1;");
}

TEST(TDengineClient, BatchesAndConnectionsAreBounded) {
  Store store;
  store.insert_delay = std::chrono::milliseconds(30);
  tdengine_test::RestServer server([&](const std::string& s) { return store.Answer(s); });
  TDengine client(Settings(server), "core", 1, 10);
  std::vector<Row> rows;
  for (int i = 0; i < 25; ++i) rows.push_back(RowOf("r" + std::to_string(i), 1672531200000 + i, {{"a", 1.0 * i}}));
  client.Write("p1", rows);  // creates the table
  server.Clear();
  std::thread other([&] { client.Write("p1", rows); });
  client.Write("p1", rows);
  other.join();
  std::vector<size_t> sizes;
  for (const auto& s : server.Statements()) {
    size_t parts = 0;
    for (size_t at = 0; (at = s.find(" USING ", at)) != std::string::npos; ++at) ++parts;
    sizes.push_back(parts);
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 5, 10, 10, 10, 10}));
  EXPECT_EQ(server.MaxBusy(), 1);  // MaxConn 0 reaches the client as 1: one batch at a time
}

TEST(TDengineClient, FailuresAreAnsweredAfterTheRowsThatCouldBeWritten) {
  Store store;
  tdengine_test::RestServer server([&](const std::string& s) { return store.Answer(s); });
  TDengine client(Settings(server), "core", 2, 5);
  client.Write("p1", {RowOf("r1", 1, {{"a", 1.5}, {"s", "t"}})});
  server.Clear();
  // "s" holds text: a number there is refused, the other row is written.
  try {
    client.Write("p1", {RowOf("r1", 2, {{"s", 5}}), RowOf("r2", 3, {{"a", 2.5}})});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("1 行数据未写入"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("当前数据类型 INT 与缓存中数据库中类型 NCHAR(100) 不匹配"), std::string::npos);
  }
  ASSERT_EQ(server.Statements().size(), 1u);
  EXPECT_NE(server.Statements()[0].find("`p1`.`r2`"), std::string::npos);
  EXPECT_EQ(server.Statements()[0].find("`p1`.`r1`"), std::string::npos);
  // Fewer rows affected than sent.
  store.affected_less = 1;
  EXPECT_THROW(
      try { client.Write("p1", {RowOf("r1", 4, {{"a", 1.0}}), RowOf("r2", 5, {{"a", 2.0}})}); } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "插入行数 2 与插入结果行数 1 不符");
        throw;
      },
      Error);
  store.affected_less = 0;
  // A row without its record tag, and an insert slower than the time limit.
  Row no_id = RowOf("r3", 6, {{"a", 1.0}});
  no_id.tags.erase("id");
  EXPECT_THROW(client.Write("p1", {no_id}), Error);
  TDengine slow(Settings(server), "core", 1, 1);
  store.insert_delay = std::chrono::milliseconds(2500);
  EXPECT_THROW(
      try { slow.Write("p1", {RowOf("r1", 7, {{"a", 1.0}})}); } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "执行插入超时");
        throw;
      },
      Error);
  // Nothing to write opens no exchange.
  server.Clear();
  client.Write("p1", {});
  EXPECT_TRUE(server.Statements().empty());
}

TEST(TDengineClient, QueriesAnswerOneSeriesWithTextTimesAtUtc8) {
  Store store;
  tdengine_test::RestServer server([&](const std::string& s) { return store.Answer(s); });
  TDengine client(Settings(server), "core", 1, 5);
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    SCOPED_TRACE(zone);
    util::timex::ScopedLocalZone pin(zone);
    auto results = client.Query("p1", "select `a` from `p1`.`m`");
    ASSERT_EQ(results.size(), 1u);
    const auto& s = results[0].series.at(0);
    EXPECT_EQ(s.columns, (std::vector<std::string>{"ts", "a", "n"}));
    const bool utc = std::string(zone) == "UTC";
    EXPECT_EQ(s.values[0][0], json::value(utc ? "2023-01-01T16:00:00.500+08:00" : "2023-01-01T08:00:00.500+08:00"));
    EXPECT_EQ(s.values[0][2], json::value("xy"));
    EXPECT_EQ(s.values[1][0], json::value(utc ? "2023-01-01T16:00:01.000+08:00" : "2023-01-01T08:00:01.000+08:00"));
    EXPECT_EQ(s.values[1][2], json::value("12:00"));
  }
  auto none = client.Query("nodb", "select * from `nodb`.`m`");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].series.at(0).values.empty());
  EXPECT_THROW(client.Query("p1", "select `a` from x", 3), TooManyValues);
  auto fields = client.QueryField("p1", "m");
  EXPECT_TRUE(fields.empty());  // no table yet
}

}  // namespace
}  // namespace tsdb::tdengine
