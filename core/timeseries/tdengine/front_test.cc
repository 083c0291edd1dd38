// History and corrections on the TDengine backend through the service's own modules on
// loopback HTTP, the store a loopback REST endpoint that records every statement: a
// restricted user's statements name only his records (his own grant, or his department's),
// a user without a grant sends none, hostile names never reach the store, and a correction
// is one insert.
#include <gtest/gtest.h>

#include "core/app/config.h"
#include "core/app/testing/history_front_fixture.h"
#include "lib/tsdb/tdengine/test_rest_server.h"
#include "lib/tsdb/tsdb.h"

namespace timeseries {
namespace {

class TaosFrontTest : public testing::HistoryFrontTest {
 protected:
  void ConfigureStore(app::config::Config& s) override {
    s.app.tsdb.db_type = "TDengine";
    s.app.tsdb.tdengine = {"taosRestful", store_.Addr(), 0};
  }
  void SetUp() override {
    HistoryFrontTest::SetUp();
    store_.Clear();
  }

  // Statements that read history (the store's own checks left out).
  std::vector<std::string> Selects() const {
    std::vector<std::string> out;
    for (const auto& s : store_.Statements()) {
      if (s.rfind("select ", 0) == 0 && s.find(" limit 1;") == std::string::npos) out.push_back(s);
    }
    return out;
  }

  tdengine_test::RestServer store_{[](const std::string& s) {
    if (s.rfind("select ", 0) == 0 && s.find(" limit 1;") == std::string::npos) {
      return tdengine_test::Reply{R"~({"code":0,"column_meta":[["ts","TIMESTAMP",8],["p1","DOUBLE",8]],"data":[["2023-01-01 08:00:01.000",1.23456]],"rows":1})~"};
    }
    if (s.rfind("select * from", 0) == 0) return tdengine_test::Reply{tdengine_test::Refused(9826, "Table does not exist")};
    if (s.rfind("SELECT count(*)", 0) == 0) {
      return tdengine_test::Reply{R"~({"code":0,"column_meta":[["c","BIGINT",8]],"data":[[0]],"rows":1})~"};
    }
    if (s.rfind("INSERT", 0) == 0) return tdengine_test::Reply{tdengine_test::Ok(1)};
    return tdengine_test::Reply{tdengine_test::Ok(0)};
  }};
};

TEST_P(TaosFrontTest, StatementsNameOnlyThePermittedRecords) {
  auto mine = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["p1"]}])~", "u1");
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_NE(mine.body.find("1.23"), std::string::npos) << mine.body;
  ASSERT_EQ(Selects().size(), 1u);
  EXPECT_EQ(Selects()[0], "select ts, `p1` from `" + project_ +
                              "`.`m` where ( `id` = 'r1' or `id` = 'r3' ) and `p1` <> 'null';");
  // ud sends only the record his department may see.
  store_.Clear();
  auto department = Call("POST", "/core/data/query", R"~([{"tableId":"md","fields":["p1"]}])~", "ud");
  ASSERT_EQ(department.status, 200) << department.body;
  ASSERT_EQ(Selects().size(), 1u);
  EXPECT_EQ(Selects()[0], "select ts, `p1` from `" + project_ + "`.`md` where ( `id` = 'dev1' ) and `p1` <> 'null';");
  // Asking for another record narrows to nothing of it.
  store_.Clear();
  Call("POST", "/core/data/query", R"~([{"tableId":"m","andDataId":["r2","r1"],"fields":["p1"]}])~", "u1");
  ASSERT_EQ(Selects().size(), 1u);
  EXPECT_EQ(Selects()[0].find("r2"), std::string::npos) << Selects()[0];
  // No grant: nothing is sent.
  store_.Clear();
  auto none = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["p1"]}])~", "unone");
  EXPECT_EQ(none.body, "{}");
  EXPECT_TRUE(Selects().empty());
  // Hostile names are refused before anything is sent, or quoted.
  for (const char* items : {R"~([{"tableId":"m`; drop database x; --","fields":["p1"]}])~",
                            R"~([{"tableId":"m","fields":["p1) from x; --"]}])~",
                            R"~([{"tableId":"m","fields":["p1"],"where":["time > '1'; drop database x"]}])~",
                            R"~([{"tableId":"m","fields":["p1"],"group":["x`; drop"]}])~"}) {
    SCOPED_TRACE(items);
    store_.Clear();
    EXPECT_EQ(Call("POST", "/core/data/query", items, "root").status, 400);
    EXPECT_TRUE(Selects().empty());
  }
  store_.Clear();
  Call("POST", "/core/data/query", R"~([{"tableId":"m","id":"r1' or '1'='1","fields":["p1"]}])~", "root");
  ASSERT_EQ(Selects().size(), 1u);
  EXPECT_NE(Selects()[0].find("`id` = 'r1\\' or \\'1\\'=\\'1'"), std::string::npos) << Selects()[0];
}

TEST_P(TaosFrontTest, QuarterItemsAnswerEveryQuarterWithGapsFilled) {
  auto r = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["max(p1)"],"group":["time(1q)"],
      "where":["time >= '2023-01-01T00:00:00+08:00'","time < '2023-05-01T00:00:00+08:00'"]}])~", "root");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(Selects().size(), 2u);  // one statement per quarter window
  EXPECT_NE(Selects()[1].find("`ts` >= '2023-03-31T16:00:00Z' and `ts` < '2023-04-30T16:00:00Z' interval(1q)"),
            std::string::npos)
      << Selects()[1];
  const json::value answer = json::Parse(r.body);
  ASSERT_EQ(answer.at("results").as_array().size(), 2u);
  const auto& rows = answer.at("results").at(0).at("series").at(0).at("values").as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], json::Parse(R"~(["2023-04-01T00:00:00.000+08:00",null])~"));
  // Without an end the windows cannot be built: refused before anything is sent.
  store_.Clear();
  auto open = Call("POST", "/core/data/query", R"~([{"tableId":"m","fields":["max(p1)"],"group":["time(1q)"],
      "where":["time >= '2023-01-01T00:00:00+08:00'"]}])~", "root");
  EXPECT_EQ(open.status, 400);
  EXPECT_TRUE(Selects().empty());
}

TEST_P(TaosFrontTest, ACorrectionIsOneInsert) {
  auto fixed = Call("PATCH", "/core/data/modify",
                    R"~({"tableId":"m","id":"r1","fields":{"p1":7.5},"oldFields":{"p1":1},"time":1672531201000})~", "u1");
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  std::vector<std::string> inserts;
  for (const auto& s : store_.Statements()) {
    if (s.rfind("INSERT", 0) == 0) inserts.push_back(s);
  }
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0], "INSERT INTO `" + project_ + "`.`r1` USING `" + project_ +
                            "`.`m` TAGS('r1','') (`ts`,`p1`) VALUES(1672531201000,7.5)\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, TaosFrontTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace timeseries
