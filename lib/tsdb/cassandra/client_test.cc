/*
 * Drives the Cassandra client against an in-process fake server and checks both the statements
 * that arrive and the rows and columns the fake then holds. To builds the settings, RowOf builds
 * the input rows, and Sent turns the server's request log into a list of strings that can be
 * compared exactly, order included. Several tests call server.Clear() between writes so that the
 * next comparison covers only the later traffic; the tables stay as they were. Others hand the
 * fake a handler, which may answer a request itself or return nullopt to leave it to the fake's
 * own behaviour.
 */
#include "lib/tsdb/cassandra/client.h"

#include <gtest/gtest.h>

#include <bit>
#include <thread>

#include "lib/testing/captured_log.h"
#include "lib/tsdb/cassandra/testing/fake_server.h"
#include "lib/util/scoped_local_zone.h"

namespace tsdb::cassandra {
namespace {

using cassandra_fake::Be;
using cassandra_fake::Reply;
using cassandra_fake::Request;
using cql::Opcode;

// Without a password the username stays unset as well, so a plain To(server) configures no
// credentials at all.
settings::Cassandra To(const cassandra_fake::Server& server, std::string password = {}) {
  settings::Cassandra s;
  s.addrs = {server.Addr()};
  if (!password.empty()) {
    s.username = "core";
    s.password = std::move(password);
  }
  return s;
}

// Takes the time as milliseconds since the epoch. The record id serves twice, as sub_table_name
// and as the "id" tag, so it is copied first and moved only into the tag; swapping those two uses
// would leave sub_table_name with a moved-from string.
Row RowOf(std::string model, std::string record, int64_t ms, json::object fields) {
  Row r;
  r.table_name = std::move(model);
  r.sub_table_name = record;
  r.ts = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  // The department tag is on every row built here, yet the expected CREATE and INSERT texts carry
  // only id and time besides the fields, so these comparisons also pin that it gets no column.
  r.tags = {{"id", std::move(record)}, {"department", "D1"}};
  r.fields = std::move(fields);
  return r;
}

// The statements the client ran, in order: queries as their text, prepares as
// "PREPARE <text>", batches as "BATCH <n>"; the handshake's USE left out.
std::vector<std::string> Sent(const cassandra_fake::Server& server) {
  std::vector<std::string> out;
  for (const auto& r : server.Received()) {
    if (r.opcode == Opcode::kQuery && !r.query.query.starts_with("USE ")) out.push_back(r.query.query);
    if (r.opcode == Opcode::kPrepare) out.push_back("PREPARE " + r.query.query);
    if (r.opcode == Opcode::kBatch) out.push_back("BATCH " + std::to_string(r.batch.entries.size()));
  }
  return out;
}

// The third constructor argument is the connection limit. With one connection and one writing
// thread the statements arrive in a fixed order, which is what allows whole lists to be compared.
TEST(CassandraClient, TheFirstWriteCreatesTheTableOnceThenColumnsAreAdded) {
  cassandra_fake::Server server;
  Cassandra client(To(server), "core", 1, 30);
  // The four fields of r1 cover the column types one by one: 1.5 makes a double, "on" a varchar,
  // true a boolean and 3 an int. The field named "on" also shows that column names are quoted.
  client.Write("p1", {RowOf("m", "r1", 1000, {{"a", 1.5}, {"s", "on"}, {"on", true}, {"n", 3}}),
                      RowOf("m", "r2", 2000, {{"a", 2.5}})});
  const std::string insert_all = R"(INSERT INTO "s_p1_m" (time,id,"a","s","on","n") VALUES (?,?,?,?,?,?))";
  const std::string insert_a = R"(INSERT INTO "s_p1_m" (time,id,"a") VALUES (?,?,?))";
  // One probe reads the table, one CREATE makes it, each distinct set of fields gets its own
  // prepared INSERT, and both rows then travel in a single batch. The row with only "a" is not
  // padded with nulls for the other columns.
  EXPECT_EQ(Sent(server), (std::vector<std::string>{
                              R"(select * from "s_p1_m" limit 1;)",
                              R"(create table "s_p1_m" (id text,time timestamp,"a" double,"s" varchar,"on" boolean,"n" int, primary key (id, time)) WITH CLUSTERING ORDER BY (time DESC);)",
                              "PREPARE " + insert_all, "PREPARE " + insert_a, "BATCH 2"}));
  auto table = server.Tables()["s_p1_m"];
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0]["id"], "r1");
  // Cells are compared in their encoded form: the time 1000 and the double take 8 bytes, the int
  // takes 4, and the boolean is a single byte of value 1.
  EXPECT_EQ(table.rows[0]["time"], Be(1000, 8));
  EXPECT_EQ(table.rows[0]["a"], Be(std::bit_cast<uint64_t>(1.5), 8));
  EXPECT_EQ(table.rows[0]["n"], Be(3, 4));
  EXPECT_EQ(table.rows[0]["on"], std::string(1, '\1'));
  EXPECT_EQ(table.rows[1]["id"], "r2");

  // A new field adds its column, once; the statements prepared before are reused.
  server.Clear();
  // Only the set {a, b} is new here. The row with "a" alone reuses the INSERT prepared by the
  // first write, so one PREPARE is expected for two rows, and the two earlier rows plus these two
  // give 4.
  client.Write("p1", {RowOf("m", "r1", 3000, {{"a", 3.5}, {"b", "x"}}), RowOf("m", "r1", 4000, {{"a", 4.5}})});
  EXPECT_EQ(Sent(server), (std::vector<std::string>{R"(alter table "s_p1_m" add "b" varchar;)",
                                                    R"(PREPARE INSERT INTO "s_p1_m" (time,id,"a","b") VALUES (?,?,?,?))",
                                                    "BATCH 2"}));
  EXPECT_EQ(server.Tables()["s_p1_m"].rows.size(), 4u);
}

// Eight threads share at most four connections and all start on a table the client has not seen.
// The order of arrival is open, so the statements are counted instead of compared as a list.
TEST(CassandraClient, ConcurrentWritersMakeATableAndAColumnOnce) {
  cassandra_fake::Server server;
  Cassandra client(To(server), "core", 4, 30);
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      // Each writer has its own id and time, giving eight distinct rows, while w % 2 splits the
      // writers between the columns b0 and b1.
      client.Write("p1", {RowOf("m", "r" + std::to_string(w), 1000 + w, {{"a", 1.5}, {"b" + std::to_string(w % 2), true}})});
    });
  }
  for (auto& t : writers) t.join();
  int creates = 0, alters = 0, reads = 0;
  for (const auto& s : Sent(server)) {
    creates += s.starts_with("create table");
    alters += s.starts_with("alter table");
    reads += s.starts_with("select");
  }
  // One read for eight writers means that they share the outcome of a single look at the table
  // instead of each probing it.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(alters, 1);  // b0 or b1, whichever came second
  EXPECT_EQ(server.Tables()["s_p1_m"].rows.size(), 8u);
  // The five columns are id, time, a, b0 and b1: the CREATE brings four of them and the single
  // ALTER the last.
  EXPECT_EQ(server.Tables()["s_p1_m"].columns.size(), 5u);
}

// Each case sends one bad row together with one good row. The call must throw an error that names
// the reason and says that one row was not written, and the good row must be stored all the same.
TEST(CassandraClient, AMismatchedTypeFailsItsRowOnly) {
  cassandra_fake::Server server;
  Cassandra client(To(server), "core", 1, 30);
  // This write fixes "a" as a double column, which the first two cases then contradict. It also
  // leaves the table with one row before the loop starts.
  client.Write("p1", {RowOf("m", "r1", 1000, {{"a", 1.5}})});
  server.Clear();
  struct Case {
    const char* name;
    Row row;
    std::string named;
  };
  // The expected texts quote both the type that was sent and the type of the column. Even the
  // integer 2 is refused for a double column, so there is no silent widening. The value 1 << 40
  // goes to a column that does not exist yet, so what fails there is its range and not a mismatch.
  const std::vector<Case> cases = {
      {"text into a double column", RowOf("m", "r1", 2000, {{"a", "on"}}), "当前数据类型 varchar 与数据库中类型 double 不匹配"},
      {"an integer into a double column", RowOf("m", "r1", 2000, {{"a", 2}}), "当前数据类型 int 与数据库中类型 double 不匹配"},
      {"a kind that is not written", RowOf("m", "r1", 2000, {{"a", json::array{1}}}), "未知数据类型"},
      {"an integer past int", RowOf("m", "r1", 2000, {{"big", int64_t(1) << 40}}), "超出 int 的范围"},
      {"a model id that is no name", RowOf("m\" x", "r1", 2000, {{"a", 2.5}}), "模型ID不能作为表名"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken anew for each case because the rows add up. The good row has the same id
    // and time every time, and the fake still counts it as another row, so before + 1 holds in
    // each pass and the table ends with 1 + 5 = 6 rows.
    const size_t before = server.Tables()["s_p1_m"].rows.size();
    try {
      client.Write("p1", {c.row, RowOf("m", "r2", 3000, {{"a", 3.5}})});
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("1 行数据未写入"), std::string::npos) << e.what();
    }
    EXPECT_EQ(server.Tables()["s_p1_m"].rows.size(), before + 1) << "the other row is written";
  }
  // A project id that cannot be part of a table name is refused as well, here with a row that is
  // valid in itself.
  EXPECT_THROW(client.Write("p-1", {RowOf("m", "r1", 1000, {{"a", 1.5}})}), Error);
}

// The table exists on the server before the client is built, as after a restart of the process.
// The client must learn the columns from the probe, so neither a CREATE nor an ALTER may appear.
TEST(CassandraClient, ARestartReadsTheColumnsBack) {
  cassandra_fake::Server server;
  cassandra_fake::Table t;
  t.columns = {{"id", "varchar"}, {"time", "timestamp"}, {"on", "boolean"}, {"s", "varchar"}, {"a", "double"}};
  server.PutTable("s_p1_m", t);
  Cassandra client(To(server), "core", 1, 30);
  client.Write("p1", {RowOf("m", "r1", 1000, {{"on", false}, {"s", "text"}, {"a", 0.5}})});
  EXPECT_EQ(Sent(server), (std::vector<std::string>{R"(select * from "s_p1_m" limit 1;)",
                                                    R"(PREPARE INSERT INTO "s_p1_m" (time,id,"on","s","a") VALUES (?,?,?,?,?))",
                                                    "BATCH 1"}));
  // The column types come from the probe too: "on" was never written as anything but a boolean,
  // and 1.5 is refused for it.
  EXPECT_THROW(client.Write("p1", {RowOf("m", "r1", 2000, {{"on", 1.5}})}), Error);
}

// A refused CREATE must not be remembered as a table that exists, nor as a failure that lasts.
TEST(CassandraClient, AFailedCreationIsTriedAgain) {
  std::atomic<int> refusals{1};
  cassandra_fake::Server server({"", "", [&](const Request& r) -> std::optional<Reply> {
                                   // The counter is tested last in the condition, so only CREATE
                                   // statements use it up. The first finds 1 and is refused, the
                                   // second finds 0 and goes on to the fake's normal handling.
                                   if (r.opcode == Opcode::kQuery && r.query.query.starts_with("create") && refusals-- > 0) {
                                     return Reply::Error(cql::code::kServerError, "disk full");
                                   }
                                   return std::nullopt;
                                 }});
  Cassandra client(To(server), "core", 1, 30);
  try {
    client.Write("p1", {RowOf("m", "r1", 1000, {{"a", 1.5}})});
    ADD_FAILURE() << "written";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("创建表"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("disk full"), std::string::npos) << e.what();
  }
  // Clearing the log here makes sent[0] and sent[1] the first statements of the second attempt.
  server.Clear();
  client.Write("p1", {RowOf("m", "r1", 1000, {{"a", 1.5}})});
  auto sent = Sent(server);
  ASSERT_GE(sent.size(), 2u);
  // The retry starts again from the probe, which shows that nothing about the table was kept from
  // the failed attempt.
  EXPECT_EQ(sent[0], R"(select * from "s_p1_m" limit 1;)");
  EXPECT_TRUE(sent[1].starts_with("create table")) << sent[1];
  EXPECT_EQ(server.Tables()["s_p1_m"].rows.size(), 1u);
}

// Building the client opens nothing, and calls with nothing to do must not open anything either,
// so a process can hold a client while the store is unreachable. The client counts the connections
// it opened and the server those it accepted, and both must stay at 0.
TEST(CassandraClient, NothingToWriteOpensNoConnection) {
  cassandra_fake::Server server;
  Cassandra client(To(server), "core", 0, 0);
  client.Write("p1", {});
  EXPECT_TRUE(client.QueryField("p1", "m").empty());
  EXPECT_TRUE(client.QueryFilter("p1", {json::object{{"a", 1}}}).empty());
  EXPECT_EQ(client.opened(), 0);
  EXPECT_EQ(server.accepted(), 0);
  // A row without fields holds nothing to store: no table is made for it, nothing sent.
  client.Write("p1", {RowOf("m", "r1", 1000, {})});
  EXPECT_EQ(server.accepted(), 0);
  // Three queries one after the other run over the same connection, so opened() stays at 1.
  for (int i = 0; i < 3; ++i) client.Query("p1", "select 1");
  EXPECT_EQ(client.opened(), 1);  // MaxConn 0 is one connection
}

// Follows an answer from the wire to JSON: two pages joined into one series, timestamps written in
// UTC, time-like text rewritten with the local offset, and nulls kept in place. The zone is pinned
// because the expected +08:00 depends on it.
TEST(CassandraClient, QueryAnswersOneSeries) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  const std::vector<cql::Column> columns = {{"core", "s_p1_m", "time", {cql::TypeId::kTimestamp, {}}},
                                            {"core", "s_p1_m", "a", {cql::TypeId::kDouble, {}}},
                                            {"core", "s_p1_m", "s", {cql::TypeId::kVarchar, {}}}};
  // Only statements starting with an upper-case SELECT are answered here, so the USE of the
  // handshake goes on to the fake's own code. The first request has no paging state and gets two
  // rows and the state "p2"; the follow-up that carries a state gets the last row and no further
  // state, which ends the paging.
  cassandra_fake::Server server({"", "", [&](const Request& r) -> std::optional<Reply> {
                                   if (r.opcode != Opcode::kQuery || !r.query.query.starts_with("SELECT")) return std::nullopt;
                                   if (r.query.query.find("nothing") != std::string::npos) {
                                     return Reply::Error(cql::code::kInvalid, "unconfigured table nothing");
                                   }
                                   if (!r.query.params.paging_state) {
                                     return Reply::Result(cql::RowsBody(
                                         columns,
                                         {{Be(1797580800500, 8), Be(std::bit_cast<uint64_t>(1.5), 8), "2026-12-18 16:00:00.5"},
                                          {Be(1797580801000, 8), std::nullopt, std::string("o\0n", 3)}},
                                         "p2"));
                                   }
                                   return Reply::Result(cql::RowsBody(columns, {{Be(1797580802000, 8), std::nullopt, std::nullopt}}));
                                 }});
  auto s = To(server);
  // ConsistencyByName matches only upper-case names, so this lower-case level also shows that the
  // setting is accepted in any case.
  s.consistency = "local_one";
  Cassandra client(s, "core", 1, 30);
  auto results = client.Query("p1", "SELECT time,a,s FROM \"s_p1_m\"");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].series.size(), 1u);
  const Series& series = results[0].series[0];
  EXPECT_EQ(series.columns, (std::vector<std::string>{"time", "a", "s"}));
  ASSERT_EQ(series.values.size(), 3u);
  EXPECT_EQ(json::Marshal(json::value(series.values[0])), R"(["2026-12-18T08:00:00.5Z",1.5,"2026-12-18T16:00:00.500+08:00"])");
  EXPECT_EQ(json::Marshal(json::value(series.values[1])), R"(["2026-12-18T08:00:01Z",null,"on"])");
  EXPECT_EQ(json::Marshal(json::value(series.values[2])), R"(["2026-12-18T08:00:02Z",null,null])");
  for (const auto& r : server.Received()) {
    // USE is left out because the handshake sends it with consistency ONE whatever the settings
    // say.
    if (r.opcode == Opcode::kQuery && !r.query.query.starts_with("USE")) {
      EXPECT_EQ(r.query.params.consistency, cql::Consistency::kLocalOne);
    }
  }
  // The limit counts values and not rows: the three rows would fit under 5, but they hold nine
  // cells.
  EXPECT_THROW(client.Query("p1", "SELECT time,a,s FROM \"s_p1_m\"", 5), TooManyValues);
  try {
    client.Query("p1", "SELECT * FROM nothing");
    ADD_FAILURE() << "answered";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("unconfigured table nothing"), std::string::npos) << e.what();
  }
}

// Covers the settings that the constructor must refuse, those it must accept, and where the
// password may appear.
TEST(CassandraClient, SettingsAndThePassword) {
  struct Case {
    std::vector<std::string> addrs;
    std::string consistency, named;
  };
  // In turn: no address, a port left empty, a port past 65535, a bracket that is not closed, and
  // an unknown consistency level. The message must name the setting or the bad address.
  const std::vector<Case> refused = {
      {{}, "", "TSDB.Cassandra.Addrs"},
      {{"127.0.0.1:"}, "", "127.0.0.1:"},
      {{"127.0.0.1:99999"}, "", "127.0.0.1:99999"},
      {{"[::1"}, "", "[::1"},
      {{"h"}, "MOST", "TSDB.Cassandra.Consistency"},
  };
  for (const auto& c : refused) {
    settings::Cassandra s;
    s.addrs = c.addrs;
    s.consistency = c.consistency;
    s.password = "pw-never-shown";
    try {
      Cassandra client(s, "core", 1, 0);
      ADD_FAILURE() << c.named;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("pw-never-shown"), std::string::npos);
    }
  }
  // Levels are taken in any case and may be empty. The addresses cover a host with and without a
  // port and an IPv6 address with and without brackets. None of them needs to be reachable,
  // because the constructor does not dial.
  for (const char* level : {"", "one", "Quorum", "LOCAL_QUORUM", "each_quorum", "all"}) {
    settings::Cassandra s;
    s.addrs = {"db.example", "db2:9043", "[::1]:9044", "::1"};
    s.consistency = level;
    EXPECT_NO_THROW(Cassandra(s, "core", 2, 5)) << level;
  }

  // With the authenticator the password is sent in the login's answer and nowhere else.
  cassandra_fake::Server server({"core", "pw-secret", nullptr});
  Cassandra client(To(server, "pw-secret"), "core", 2, 30);
  client.Write("p1", {RowOf("m", "r1", 1000, {{"a", 1.5}})});
  int logins = 0;
  for (const auto& r : server.Received()) {
    const bool login = r.opcode == Opcode::kAuthResponse;
    logins += login;
    // The comparison works both ways: a login must contain the password, and a request of any
    // other kind must not.
    EXPECT_EQ(r.body.find("pw-secret") != std::string::npos, login) << cql::OpcodeName(r.opcode);
  }
  // Each connection logs in for itself, so the number of logins equals the number of connections
  // opened.
  EXPECT_EQ(logins, client.opened());
  cassandra_fake::Server strict({"core", "pw-secret", nullptr});
  Cassandra wrong(To(strict, "pw-wrong"), "core", 1, 30);
  try {
    wrong.Query("p1", "SELECT 1");
    ADD_FAILURE() << "logged in";
  } catch (const Error& e) {
    // The code appears in the form that ServerError gives it, so the refused login reached the
    // caller as the server's own ERROR and not as a transport failure.
    EXPECT_NE(std::string(e.what()).find("0x0100"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("pw-wrong"), std::string::npos) << e.what();
  }
}

// Runs a good write, a refused write, a query and a failed login, then searches every captured log
// line and error text for the passwords.
TEST(CassandraClient, LogsAndErrorsNeverShowThePassword) {
  cassandra_fake::Server server({"core", "pw-log-secret", nullptr});
  testing_support::CapturedLog log;  // debug: every insert is logged
  std::vector<std::string> texts;
  {
    Cassandra client(To(server, "pw-log-secret"), "core", 1, 30);
    client.Write("p1", {RowOf("m", "r1", 1000, {{"a", 1.5}})});
    try {
      client.Write("p1", {RowOf("m", "r1", 2000, {{"a", "on"}})});
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      texts.push_back(e.what());
    }
    client.Query("p1", "select * from s_p1_m");
  }
  try {
    Cassandra wrong(To(server, "pw-log-wrong"), "core", 1, 30);
    wrong.Query("p1", "select * from s_p1_m");
    ADD_FAILURE() << "logged in";
  } catch (const Error& e) {
    texts.push_back(e.what());
  }
  // These two counts prove that the log was captured at both levels; with an empty log the search
  // below would pass without checking anything.
  EXPECT_GT(log.Count("DEBUG", "Cassandra 插入语句"), 0);
  EXPECT_GT(log.Count("ERROR", "表操作错误"), 0);
  std::vector<std::string> lines = log.Lines();
  lines.insert(lines.end(), texts.begin(), texts.end());
  for (const auto& line : lines) {
    // Both passwords begin with this prefix, so one search finds either of them.
    EXPECT_EQ(line.find("pw-log-"), std::string::npos) << line;
  }
}

// A double quote inside a name is doubled, so a"b becomes "a""b". Project and model ids face a
// stricter rule: they are joined as s_<project>_<model>, and a character such as ; or an empty id
// is refused instead of quoted.
TEST(CassandraClient, NamesAreQuoted) {
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(TableOf("p1", "m_2"), "s_p1_m_2");
  EXPECT_THROW(TableOf("p;1", "m"), Error);
  EXPECT_THROW(TableOf("p1", ""), Error);
  cassandra_fake::Server server;
  Cassandra client(To(server), "core", 1, 30);
  client.Write("p1", {RowOf("m", "r1", 1000, {{"we\"ird", 1.5}})});
  // Index 1 is the CREATE, since the probe comes first.
  EXPECT_EQ(Sent(server)[1],
            R"(create table "s_p1_m" (id text,time timestamp,"we""ird" double, primary key (id, time)) WITH CLUSTERING ORDER BY (time DESC);)");
  // The quoting exists only in the statement: the stored name has its single quote back. Index 2
  // is the first field, after id and time.
  EXPECT_EQ(server.Tables()["s_p1_m"].columns[2].first, "we\"ird");
}

}  // namespace
}  // namespace tsdb::cassandra
