// History and corrections on the Cassandra backend through the service's own modules on
// loopback HTTP, the store a loopback CQL server that records every request: a
// restricted user's statements name only his records (his own grant, or his department's)
// as quoted literals; a user without a grant sends none; hostile names never reach the
// store; quarter and period items send one statement per window; a statement the store
// refuses answers its text; a correction lands in the table the reads name.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "core/app/config.h"
#include "core/app/testing/history_front_fixture.h"
#include "lib/tsdb/cassandra/testing/fake_server.h"

namespace timeseries {
namespace {

// Every history statement is answered with one row: 2023-01-01T00:00:01Z, p1 1.23456. They
// are told from the client's own table check ("select * from <table> limit 1;") by the runs
// of blanks their empty clauses leave.
std::optional<cassandra_fake::Reply> AnswerSelects(const cassandra_fake::Request& r) {
  const std::string& text = r.query.query;
  if (r.opcode != cql::Opcode::kQuery || text.rfind("select ", 0) != 0 || text.find("  ") == std::string::npos) {
    return std::nullopt;
  }
  if (text.find("'refused'") != std::string::npos) {
    return cassandra_fake::Reply::Error(cql::code::kInvalid, "Group by is currently only supported on the columns of the PRIMARY KEY");
  }
  double value = 1.23456;
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::vector<cql::Column> columns = {{"core", "s", "time", {cql::TypeId::kTimestamp, {}}},
                                            {"core", "s", "p1", {cql::TypeId::kDouble, {}}}};
  return cassandra_fake::Reply::Result(
      cql::RowsBody(columns, {{cassandra_fake::Be(1672531201000, 8), cassandra_fake::Be(bits, 8)}}));
}

class CassandraFrontTest : public testing::HistoryFrontTest {
 protected:
  void ConfigureStore(app::config::Config& s) override {
    s.app.tsdb.db_type = "Cassandra";
    s.app.tsdb.cassandra.addrs = {store_.Addr()};
  }
  void SetUp() override {
    HistoryFrontTest::SetUp();
    store_.Clear();
  }

  // The statements that reached the store, the client's own USE left out.
  std::vector<std::string> Statements() const {
    std::vector<std::string> out;
    for (const auto& s : store_.Texts(cql::Opcode::kQuery)) {
      if (s.rfind("USE ", 0) != 0 && s.rfind("use ", 0) != 0) out.push_back(s);
    }
    return out;
  }
  std::string Table() const { return "\"s_" + project_ + "_m\""; }

  cassandra_fake::Server store_{cassandra_fake::Options{"", "", &AnswerSelects}};
};

TEST_P(CassandraFrontTest, StatementsNameOnlyThePermittedRecords) {
  // u1 may see r1 and r3: the one statement names them as literals, and nothing else.
  auto mine = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["p1"]}])~", "u1");
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_NE(mine.body.find("1.23"), std::string::npos) << mine.body;
  ASSERT_EQ(Statements().size(), 1u);
  EXPECT_EQ(Statements()[0], "select  \"p1\" from " + Table() + "      where  id IN ( 'r1','r3' )     ;");
  // ud sends only the record his department may see.
  store_.Clear();
  auto department = Call("POST", "/core/data/query", R"~([{"tableId":"md","fields":["p1"]}])~", "ud");
  ASSERT_EQ(department.status, 200) << department.body;
  ASSERT_EQ(Statements().size(), 1u);
  EXPECT_EQ(Statements()[0], "select  \"p1\" from \"s_" + project_ + "_md\"      where  id IN ( 'dev1' )     ;");
  // Asking for another record narrows to nothing of it.
  store_.Clear();
  Call("POST", "/core/data/query", R"~([{"tableId":"m","andDataId":["r2","r1"],"fields":["p1"]}])~", "u1");
  ASSERT_EQ(Statements().size(), 1u);
  EXPECT_EQ(Statements()[0].find("r2"), std::string::npos) << Statements()[0];
  // No grant: nothing is sent.
  store_.Clear();
  auto none = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["p1"]}])~", "unone");
  EXPECT_EQ(none.body, "{}");
  EXPECT_TRUE(Statements().empty());
  // Hostile names are refused before anything is sent, or quoted.
  for (const char* items : {R"~([{"tableId":"m\"; drop table x; --","fields":["p1"]}])~",
                            R"~([{"tableId":"m","fields":["p1\" from x; --"]}])~",
                            R"~([{"tableId":"m","fields":["p1"],"where":["time > '1'; drop table x"]}])~",
                            R"~([{"tableId":"m","fields":["p1"],"group":["x\"; drop"]}])~",
                            R"~([{"tableId":"m","fields":["p1"],"order":"time; drop table x"}])~"}) {
    SCOPED_TRACE(items);
    store_.Clear();
    EXPECT_EQ(Call("POST", "/core/data/query", items, "root").status, 400);
    EXPECT_TRUE(Statements().empty());
  }
  store_.Clear();
  auto quoted = Call("POST", "/core/data/query",
                     R"~([{"tableId":"m","id":"r1' or '1'='1","department":["d') or ('1'='1"],"fields":["p1"]}])~", "root");
  EXPECT_EQ(quoted.status, 200) << quoted.body;
  ASSERT_EQ(Statements().size(), 1u);
  EXPECT_EQ(Statements()[0], "select  \"p1\" from " + Table() +
                                 "  where id = 'r1'' or ''1''=''1'   and  department IN ( 'd'') or (''1''=''1' )       ;");
  EXPECT_EQ(store_.accepted(), 1);  // MaxConn 0 is one connection, every statement on it
}

TEST_P(CassandraFrontTest, AStatementTheStoreRefusesAnswersItsText) {
  auto r = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["p1"],"where":["p1 = 'refused'"]}])~", "root");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::Parse(r.body).at("code"), 120170003) << r.body;
  EXPECT_NE(r.body.find("only supported on the columns of the PRIMARY KEY"), std::string::npos) << r.body;
}

TEST_P(CassandraFrontTest, WindowItemsSendAStatementPerWindow) {
  auto r = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["max(p1)"],"group":["time(1q)"],
      "where":["time >= '2023-01-01T00:00:00+08:00'","time < '2023-05-01T00:00:00+08:00'"]}])~", "root");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(Statements().size(), 2u);  // one per quarter, each alone
  EXPECT_NE(Statements()[1].find("where time >= '2023-03-31T16:00:00Z' and time < '2023-04-30T16:00:00Z' "),
            std::string::npos)
      << Statements()[1];
  const json::value answer = json::Parse(r.body);
  ASSERT_EQ(answer.at("results").as_array().size(), 1u);
  const auto& rows = answer.at("results").at(0).at("series").at(0).at("values").as_array();
  ASSERT_EQ(rows.size(), 2u);  // a row per quarter, the second a gap in the rows' form
  EXPECT_EQ(rows[1], json::Parse(R"~(["2023-03-31T16:00:00Z",null])~"));
  // Days from 08:00: three windows, three answer elements.
  store_.Clear();
  auto days = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["p1"],"type":"day","startTime":{"hms":"08:00:00"},
      "where":["time >= '2023-03-01T00:00:00+08:00'","time < '2023-03-04T00:00:00+08:00'"]}])~", "root");
  ASSERT_EQ(days.status, 200) << days.body;
  EXPECT_EQ(Statements().size(), 3u);
  EXPECT_EQ(json::Parse(days.body).at("results").as_array().size(), 3u);
  // Without an end the windows cannot be built: refused before anything is sent.
  store_.Clear();
  auto open = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["max(p1)"],"group":["time(1q)"],
      "where":["time >= '2023-01-01T00:00:00+08:00'"]}])~", "root");
  EXPECT_EQ(open.status, 400);
  EXPECT_TRUE(Statements().empty());
}

TEST_P(CassandraFrontTest, ACorrectionLandsInTheTableTheReadsName) {
  auto fixed = Call("PATCH", "/core/data/modify",
                    R"~({"tableId":"m","id":"r1","fields":{"p1":7.5},"oldFields":{"p1":1},"time":1672531201000})~", "u1");
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  const auto tables = store_.Tables();
  ASSERT_EQ(tables.count("s_" + project_ + "_m"), 1u);
  EXPECT_EQ(tables.at("s_" + project_ + "_m").rows.size(), 1u);
  store_.Clear();
  ASSERT_EQ(Call("POST", "/core/data/query", R"~([{"tableId":"m","id":"r1","fields":["p1"]}])~", "root").status, 200);
  ASSERT_EQ(Statements().size(), 1u);
  EXPECT_NE(Statements()[0].find(" from " + Table() + " "), std::string::npos) << Statements()[0];
}

INSTANTIATE_TEST_SUITE_P(Engines, CassandraFrontTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace timeseries
