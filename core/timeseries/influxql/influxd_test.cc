// The statements the builder writes, held against a real influxd in both layouts and both
// zones: every condition of the corpus is either refused before anything is sent, or its
// statement, sent with EXPLAIN to a scratch database holding canaries, answers exactly one
// result, influxd's own rendering of it (its "Executing query" log line) names only the
// model's measurement and no INTO, and the condition of that rendering, read back by the
// service's reader, is the tree the service wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <tuple>

#include "core/timeseries/influxql/builder.h"
#include "core/timeseries/influxql/condition.h"
#include "core/timeseries/influxql/condition_corpus.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/testing/servers.h"
#include "lib/tsdb/influxdb/client.h"
#include "lib/tsdb/series_name.h"
#include "lib/util/scoped_local_zone.h"

namespace timeseries::influxql {
namespace {

// The names the corpus compares, all points of model "m".
const std::vector<std::string> kPoints = {"a", "b", "c", "x", "p1", "p2", "label", "we\"ird", "a\\"};

// Trees equal up to the way influxd renders a literal: numbers by value, durations by
// length.
bool Same(const Condition& a, const Condition& b) {
  if (a.kind != b.kind || a.parts.size() != b.parts.size()) return false;
  for (size_t i = 0; i < a.parts.size(); ++i) {
    if (!Same(a.parts[i], b.parts[i])) return false;
  }
  if (a.kind != Condition::Kind::kCompare) return true;
  if (a.name != b.name || a.op != b.op || a.value.kind != b.value.kind) return false;
  switch (a.value.kind) {
    case Literal::Kind::kNumber:
      return std::stod(a.value.text) == std::stod(b.value.text);
    case Literal::Kind::kNow:
    case Literal::Kind::kInstant:
      return a.value.nanos == b.value.nanos;
    default:
      return a.value.text == b.value.text;
  }
}

// The "query" value of each "Executing query" line after `from` that reads the database,
// logfmt's escapes undone. influxd qualifies each source by its database; the other tests
// that query the same server read databases of their own.
std::vector<std::string> LoggedQueries(const std::string& log, std::streamoff from, const std::string& database) {
  std::ifstream in(log);
  in.seekg(from);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("msg=\"Executing query\"") == std::string::npos) continue;
    const size_t at = line.find(" query=\"");
    if (at == std::string::npos) continue;
    std::string q;
    for (size_t i = at + 8; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      q += line[i];
    }
    if (q.find(database + ".") != std::string::npos) out.push_back(q);
  }
  return out;
}

std::streamoff LogSize(const std::string& log) {
  std::ifstream in(log, std::ios::ate);
  return in.tellg();
}

class InfluxdDifferential : public ::testing::TestWithParam<std::tuple<bool, const char*>> {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(address_, "CORE_TEST_INFLUXDB");
    REQUIRE_SERVER(log_, "CORE_TEST_INFLUXDB_LOG");
    db_ = "t" + crypto::NewObjectID();
    settings::Influx config;
    config.addr = "http://" + address_;
    influx_ = std::make_unique<tsdb::influxdb::Influx>(db_, 10, config);
    influx_->Query("p", "CREATE DATABASE \"" + db_ + "\"");
    // The model's own series, another model's, another project's and one to be dropped.
    std::vector<tsdb::Row> rows;
    for (const std::string& name : Canaries()) {
      tsdb::Row r;
      r.table_name = name;
      r.ts = std::chrono::system_clock::time_point(std::chrono::seconds(1672531200));
      r.tags = {{"id", "r1"}};
      r.fields = {{"a", 1.0}};
      rows.push_back(r);
    }
    influx_->Write("z", rows);  // "z_" + each name
  }
  void TearDown() override {
    if (influx_) influx_->Query("p", "DROP DATABASE \"" + db_ + "\"");
  }

  bool sharding() const { return std::get<0>(GetParam()); }
  std::string Measurement() const {
    return sharding() ? tsdb::InfluxShardedMeasurement("m") : tsdb::InfluxMeasurement("p", "m");
  }
  // In this scratch database every series is written under "z_"; the statements read the
  // measurement they name, so the canaries are the names the statements must not reach.
  std::vector<std::string> Canaries() const { return {"m2", "q_m", "drop_me"}; }

  std::string address_, log_, db_;
  std::unique_ptr<tsdb::influxdb::Influx> influx_;
  util::timex::ScopedLocalZone zone_{std::get<1>(GetParam())};
};

TEST_P(InfluxdDifferential, EveryConditionIsRefusedOrOneStatementOfTheModel) {
  Options options;
  options.project = "p";
  options.sharding = sharding();
  options.points["m"] = kPoints;
  for (const auto& e : testing::kConditionCorpus) {
    SCOPED_TRACE(std::string(e.cls) + ": " + e.text);
    std::vector<json::object> items{json::object{{"tableId", "m"}, {"where", json::array{e.text}}}};
    const std::streamoff before = LogSize(log_);
    Plan plan;
    try {
      plan = BuildPlan(items, options);
    } catch (const errors::ResponseError& refused) {
      EXPECT_EQ(e.written, nullptr) << "refused: " << refused.what();
      EXPECT_EQ(refused.code(), e.bound ? 120170012 : 400);
      EXPECT_TRUE(LoggedQueries(log_, before, db_).empty());
      continue;
    }
    ASSERT_NE(e.written, nullptr) << "taken";
    ASSERT_EQ(plan.runs.size(), 1u);
    const std::string statement = plan.runs[0].text;
    const auto results = influx_->Query("p", "EXPLAIN " + statement);
    ASSERT_EQ(results.size(), 1u) << statement;
    EXPECT_EQ(results[0].error, "") << statement;
    const auto logged = LoggedQueries(log_, before, db_);
    ASSERT_EQ(logged.size(), 1u) << statement;
    const std::string& rendered = logged[0];
    EXPECT_EQ(rendered.find(" INTO "), std::string::npos) << rendered;
    EXPECT_NE(rendered.find("FROM " + db_ + ".autogen." + Measurement() + " WHERE "), std::string::npos) << rendered;
    for (const auto& canary : Canaries()) EXPECT_EQ(rendered.find(canary), std::string::npos) << rendered;
    // The condition influxd read is the one the service wrote.
    const std::string ours = statement.substr(statement.find(" where ") + 7, statement.size() - statement.find(" where ") - 8);
    const std::string theirs = rendered.substr(rendered.find(" WHERE ") + 7);
    Condition read;
    ASSERT_NO_THROW(read = ParseCondition(theirs)) << theirs;
    EXPECT_TRUE(Same(read, ParseCondition(ours))) << ours << "\n" << theirs;
  }
  // Department and record values that end in a backslash or hold "/" stay in their patterns.
  std::vector<json::object> narrowed{json::object{{"tableId", "m"},
                                                  {"department", json::array{"a\\", "x/y"}},
                                                  {"andDeptId", json::array{"d\\"}},
                                                  {"andDataId", json::array{"r\\", "r/1"}},
                                                  {"where", json::array{"a =~ /x/"}}}};
  const std::streamoff before = LogSize(log_);
  const std::string statement = BuildPlan(narrowed, options).runs.at(0).text;
  const auto results = influx_->Query("p", "EXPLAIN " + statement);
  ASSERT_EQ(results.size(), 1u) << statement;
  EXPECT_EQ(results[0].error, "") << statement;
  const auto logged = LoggedQueries(log_, before, db_);
  ASSERT_EQ(logged.size(), 1u) << statement;
  const std::string ours = statement.substr(statement.find(" where ") + 7, statement.size() - statement.find(" where ") - 8);
  EXPECT_TRUE(Same(ParseCondition(logged[0].substr(logged[0].find(" WHERE ") + 7)), ParseCondition(ours)))
      << ours << "\n" << logged[0];

  // Nothing was dropped or written.
  for (const auto& canary : Canaries()) {
    const auto r = influx_->Query("p", "SELECT count(a) FROM \"z_" + canary + "\"");
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].series.size(), 1u) << canary;
    EXPECT_EQ(r[0].series[0].values.at(0).at(1).to_number<double>(), 1) << canary;
  }
}

INSTANTIATE_TEST_SUITE_P(LayoutsAndZones, InfluxdDifferential,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("UTC", "Asia/Shanghai")));

}  // namespace
}  // namespace timeseries::influxql
