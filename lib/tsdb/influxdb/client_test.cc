// The InfluxDB 1.x backend on a real influxd: writes read back in both layouts and over
// UDP, the database per project created once, caller text in names and values landing as
// the literal it is, the answer's value cap, chunked answers read as the answer influxd
// sends whole, and the settings start-up refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "lib/crypto/random_id.h"
#include "lib/http_client/client.h"
#include "lib/testing/servers.h"
#include "lib/tsdb/factory.h"
#include "lib/tsdb/influxdb/answer.h"
#include "lib/tsdb/influxdb/client.h"

namespace tsdb::influxdb {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point At(int64_t ms) { return system_clock::time_point(milliseconds(ms)); }

// The empty department tag is there to be dropped by AppendLine; only id reaches the server as a
// tag.
Row Point(std::string model, std::string id, int64_t ms, json::object fields) {
  Row r;
  r.table_name = std::move(model);
  r.sub_table_name = id;
  r.ts = At(ms);
  r.tags = {{"id", id}, {"department", ""}};
  r.fields = std::move(fields);
  return r;
}

class InfluxTest : public ::testing::Test {
 protected:
  // A new database name for each test keeps its points apart from those of other tests on the same
  // server.
  void SetUp() override {
    REQUIRE_SERVER(address_, "CORE_TEST_INFLUXDB");
    db_ = "t" + crypto::NewObjectID();
    config_.addr = "http://" + address_;
  }

  // The config is taken by value, so a test can alter its own copy; statements get a 10 second
  // timeout.
  std::unique_ptr<Influx> Open(settings::Influx config) {
    return std::make_unique<Influx>(db_, 10, std::move(config));
  }
  // A statement on the server's own terms, outside the client under test.
  void Admin(Influx& any, const std::string& text) { any.Query("x", text); }

  std::string address_, db_;
  settings::Influx config_;
};

// In the shared layout project p1 and model m1 become measurement p1_m1. The test follows two
// points through Write, Query and QueryField and checks name, time and field types.
TEST_F(InfluxTest, SharedLayoutWritesUnderTheProjectPrefixAtTheMillisecond) {
  auto influx = Open(config_);
  Admin(*influx, "CREATE DATABASE \"" + db_ + "\"");
  influx->Write("p1", {Point("m1", "r1", 5000, {{"a", 1.5}, {"b", 2}}), Point("m1", "r2", 6001, {{"c", "on"}})});
  EXPECT_EQ(influx->Measurement("p1", "m1"), "p1_m1");
  auto results = influx->Query("p1", "select * from \"p1_m1\" order by time asc");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].series.size(), 1u);
  const auto& s = results[0].series[0];
  EXPECT_EQ(s.name, "p1_m1");
  ASSERT_EQ(s.values.size(), 2u);
  // The query asks for no epoch unit, so influxd answers with RFC 3339 times: 5000 ms is
  // 00:00:05Z, and 6001 ms keeps its fraction as 00:00:06.001Z.
  EXPECT_EQ(s.values[0][0], "1970-01-01T00:00:05Z");
  EXPECT_EQ(s.values[1][0], "1970-01-01T00:00:06.001Z");
  auto fields = influx->QueryField("p1", "m1");
  // The three are a, b and c; id is a tag and does not appear among the field keys.
  EXPECT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields["c"], std::vector<std::string>{"string"});
  EXPECT_EQ(influx->QueryFilter("p1", {}).size(), 0u);
  // Two statements in one call answer one result each; an empty row list writes nothing.
  EXPECT_EQ(influx->Query("p1", "select a from \"p1_m1\"; select b from \"p1_m1\"").size(), 2u);
  influx->Write("p1", {});
}

TEST_F(InfluxTest, NamesAndValuesFromCallersLandAsTheyAre) {
  auto influx = Open(config_);
  Admin(*influx, "CREATE DATABASE \"" + db_ + "\"");
  // Holds the comma, blank and "=" of the line protocol, the quote that ends an InfluxQL
  // identifier, a semicolon that separates statements, and characters with a meaning in regular
  // expressions.
  const std::string odd = "m, x=1 \"q\";/.*$";
  influx->Write("p", {Point(odd, "r 1,=", 1000, {{"f =,\"", "say \"hi\" \\ there"}})});
  auto results = influx->Query("p", "select * from " + QuoteIdentifier("p_" + odd));
  ASSERT_EQ(results.at(0).series.size(), 1u);
  const auto& s = results[0].series[0];
  EXPECT_EQ(s.name, "p_" + odd);
  EXPECT_NE(std::find(s.columns.begin(), s.columns.end(), "f =,\""), s.columns.end());
  bool found = false;
  // The value is searched for in the whole row, so the test does not depend on the order of the
  // columns.
  for (const auto& v : s.values[0]) found = found || v == "say \"hi\" \\ there";
  EXPECT_TRUE(found);

  // What the protocol cannot hold is refused before anything is written.
  struct Case {
    const char* what;
    Row row;
  };
  const Case refused[] = {
      {"newline in the model", Point("m\n1", "r", 1, {{"a", 1}})},
      {"control character in a key", Point("m", "r", 1, {{"a\x01", 1}})},
      {"backslash in the id", Point("m", "r\\", 1, {{"a", 1}})},
      {"no field", Point("m", "r", 1, {})},
      {"only a null field", Point("m", "r", 1, {{"a", nullptr}})},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.what);
    // The writable row comes first, so its line is already formatted when the second row is
    // refused; the call must throw without having sent it.
    EXPECT_THROW(influx->Write("p", {Point("ok", "r", 2, {{"a", 1}}), k.row}), Error);
  }
  // A written row would show up as a series of p_ok, so an empty answer proves that none of the
  // five calls sent its first row.
  EXPECT_TRUE(influx->Query("p", "select * from \"p_ok\"").at(0).series.empty()) << "nothing of a refused call";
}

// The first write creates the database, and the project then lives in databases_ for the life of
// this client. Dropping the database on the server makes that memory visible, since a second
// creation would let the next write succeed.
TEST_F(InfluxTest, ShardingCreatesEachProjectDatabaseOnce) {
  settings::Influx cfg = config_;
  cfg.sharding = true;
  cfg.create_database_sql = "CREATE DATABASE %s";
  auto influx = Open(cfg);
  const std::string project = "p" + crypto::NewObjectID();
  influx->Write(project, {Point("m1", "r1", 1000, {{"a", 1}})});
  EXPECT_EQ(influx->Database(project), project);
  EXPECT_EQ(influx->Measurement(project, "m1"), "m1");
  // Dropped behind the client's back: it is not created again, so the write fails.
  influx->Query(project, "DROP DATABASE \"" + project + "\"");
  // VerifyDB finds the project in its set and returns early, so the write meets a database that no
  // longer exists and the server's refusal surfaces as Error.
  EXPECT_THROW(influx->Write(project, {Point("m1", "r1", 2000, {{"a", 1}})}), Error);
  // A project id that is no identifier names no database.
  EXPECT_THROW(influx->Write("p\"; DROP DATABASE x", {Point("m1", "r1", 1, {{"a", 1}})}), Error);
  // Admin queries under project "x", which has identifier form and so passes the check Query makes
  // with sharding on.
  Admin(*influx, "DROP DATABASE \"" + project + "\"");
}

// A creation the server refuses is not remembered: the next write runs it again.
TEST_F(InfluxTest, ShardingRunsARefusedCreationAgain) {
  settings::Influx cfg = config_;
  cfg.sharding = true;
  cfg.create_database_sql = "CREATE DATABASE %s WITH DURATION 1m";  // below the server's 1h floor
  auto influx = Open(cfg);
  const std::string project = "p" + crypto::NewObjectID();
  // Had the first failure been remembered, the second attempt would skip the creation and fail in
  // the write itself, with a message that lacks the text looked for below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      influx->Write(project, {Point("m1", "r1", 1000, {{"a", 1}})});
      ADD_FAILURE() << "the write passed a refused creation";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("创建数据库"), std::string::npos) << attempt << ": " << e.what();
    }
  }
}

TEST_F(InfluxTest, UdpWritesAreReadBackOverHttp) {
  std::string udp;
  REQUIRE_SERVER(udp, "CORE_TEST_INFLUXDB_UDP");
  settings::Influx cfg;
  // Lower case on purpose: the constructor turns the protocol into upper case before comparing it.
  cfg.protocol = "udp";
  cfg.addr = udp;
  cfg.http_addr = "http://" + address_;
  // The datagrams carry no database name, so "udpdb" has to be the one the server's UDP listener
  // stores into; here it only directs the query that reads the points back.
  Influx influx("udpdb", 10, cfg);
  // The database is the same on each run, so a new model name keeps the count free of points from
  // earlier runs.
  const std::string model = "u" + crypto::NewObjectID();
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(Point(model, "r" + std::to_string(i), 1000 + i, {{"a", i}}));
  rows.push_back(Point(model, std::string(700, 'x'), 5000, {{"a", 1}}));  // a line longer than a datagram
  influx.Write("p", rows);
  size_t seen = 0;
  // Datagrams are not acknowledged and the server stores them in its own time, so the count is
  // polled for about 10 seconds of waiting at most. Until the first points are stored, the answer
  // has no series and seen stays 0.
  for (int attempt = 0; attempt < 100 && seen < rows.size(); ++attempt) {
    std::this_thread::sleep_for(milliseconds(100));
    auto r = influx.Query("p", "select count(a) from \"p_" + model + "\"");
    // Column 0 of the count row is the time, column 1 the count.
    if (!r.empty() && !r[0].series.empty()) seen = size_t(r[0].series[0].values[0][1].to_number<int64_t>());
  }
  // The 41 points differ in id, so none overwrites another and the count must reach all of them.
  EXPECT_EQ(seen, rows.size());
}

TEST_F(InfluxTest, AnAnswerPastTheCapStopsBeingRead) {
  auto influx = Open(config_);
  Admin(*influx, "CREATE DATABASE \"" + db_ + "\"");
  std::vector<Row> rows;
  // Each row answers with time, a and b, so 50 rows hold 150 values: a cap of 150 lets the answer
  // through and 149 refuses it.
  for (int i = 0; i < 50; ++i) rows.push_back(Point("m", "r", 1000 + i, {{"a", i}, {"b", i}}));
  influx->Write("p", rows);
  EXPECT_EQ(influx->Query("p", "select a, b from \"p_m\"", 150).at(0).series.at(0).values.size(), 50u);
  try {
    influx->Query("p", "select a, b from \"p_m\"", 149);
    ADD_FAILURE() << "no cap";
  } catch (const TooManyValues& e) {
    EXPECT_EQ(e.cap(), 149);
    // The count is the number read when reading stopped, not a total of the statement, so the test
    // asks only that it exceeds the cap.
    EXPECT_GT(e.count(), 149);
  }
}

// The text as a query parameter.
std::string Escaped(std::string_view text) {
  std::string out;
  for (unsigned char ch : text) {
    // Room for the percent sign, two hex digits and the closing zero.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", ch);
    out += std::isalnum(ch) ? std::string(1, char(ch)) : std::string(hex);
  }
  return out;
}

// The results as text: statement ids, errors, messages and every series member.
std::string ResultsText(const std::vector<StatementResult>& results) {
  std::string out;
  for (const auto& r : results) {
    out += std::to_string(r.statement_id) + " " + r.error + "\n";
    for (const auto& m : r.messages) out += m.level + ": " + m.text + "\n";
    // Marshalling the whole series brings its tags and "partial" flag into the comparison, not
    // just its rows.
    for (const auto& s : r.series) out += json::Marshal(SeriesJson(s)) + "\n";
  }
  return out;
}

// Each statement is sent once by a plain HTTP client without the chunked parameter and once
// through Influx::Query. Both answers must give the same text, which pins the merge rules of
// AnswerReader to what influxd itself produces.
TEST_F(InfluxTest, ChunkedAnswersReadAsTheAnswerSentWhole) {
  auto influx = Open(config_);
  Admin(*influx, "CREATE DATABASE \"" + db_ + "\"");
  // 25,000 rows: 12,000 of r1 then 13,000 of r2, so that chunks end inside a series, at a
  // series' end and between the two.
  for (int batch = 0; batch < 5; ++batch) {
    std::vector<Row> rows;
    for (int i = batch * 5000; i < (batch + 1) * 5000; ++i) {
      // Row i lies at second i + 1, so "time < 10001s" selects rows 0 to 9,999, exactly 10,000,
      // and "time < 10002s" one more. The added 0.5 keeps the values fractional.
      rows.push_back(Point("m", i < 12000 ? "r1" : "r2", 1000 + int64_t(i) * 1000, {{"a", i + 0.5}}));
    }
    influx->Write("p", rows);
  }
  const char* statements[] = {
      "select a from \"p_m\"",
      "select a from \"p_m\" group by id",
      "select a from \"p_m\" where time < 10001s",  // exactly one chunk
      "select a from \"p_m\" where time < 10002s",  // one row past it
      "select a from \"p_m\" group by id limit 11000",
      "select mean(a) from \"p_m\" where time >= 0 and time < 30000s group by time(1s) fill(none)",
      "select a from \"p_m\" limit 3; select count(a) from \"p_m\"; select a from \"nothing\"; select a from \"p_m\" "
      "group by * limit 20000",
  };
  http_client::Client http;
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    http_client::Request whole;
    whole.url = config_.addr + "/query?db=" + Escaped(db_) + "&q=" + Escaped(text);
    const http_client::Response answer = http.Do(whole);
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    // The whole answer also goes through the reader, as a single object, so both sides are
    // compared in the same form.
    const std::string want = ResultsText(ReadAnswer(answer.body));
    EXPECT_EQ(ResultsText(influx->Query("p", text)), want);
    // Cut anywhere, the pieces read the same.
    for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
      // A cap of 0 sets no limit, so the result of Feed can be ignored. One-byte pieces split each
      // longer token of the JSON, and a last piece shorter than the step is cut to fit by substr.
      AnswerReader reader(0);
      for (size_t at = 0; at < answer.body.size(); at += piece) reader.Feed(std::string_view(answer.body).substr(at, piece));
      EXPECT_EQ(ResultsText(reader.Finish()), want) << piece;
    }
  }
}

// The first two chunks share series a and the second and third share series b, so their rows join
// as 1, 2 and 3, 4. The partial flag that b carries in the second chunk survives the merge, and
// the message is kept though the last chunk has none.
TEST(InfluxAnswer, ChunksMergeAsInfluxdMergesThem) {
  const std::string chunks =
      R"({"results":[{"statement_id":0,"series":[{"name":"m","tags":{"id":"a"},"columns":["time","v"],"values":[[1,1]]}],"partial":true}]})"
      "\n"
      R"({"results":[{"statement_id":0,"series":[{"name":"m","tags":{"id":"a"},"columns":["time","v"],"values":[[2,2]]},)"
      R"({"name":"m","tags":{"id":"b"},"columns":["time","v"],"values":[[3,3]],"partial":true}],"messages":[{"level":"warning","text":"w"}],"partial":true}]})"
      "\n"
      R"({"results":[{"statement_id":0,"series":[{"name":"m","tags":{"id":"b"},"columns":["time","v"],"values":[[4,4]]}]}]})"
      "\n"
      R"({"results":[{"statement_id":1}]})"
      "\n"
      R"({"results":[{"statement_id":1,"series":[{"name":"n","columns":["time","v"],"values":[[5,5]]}]}]})"
      "\n";
  // A result not marked partial is followed by a result of its own, even under the same id.
  EXPECT_EQ(ResultsText(ReadAnswer(chunks)),
            "0 \nwarning: w\n"
            R"({"columns":["time","v"],"name":"m","tags":{"id":"a"},"values":[[1,1],[2,2]]})"
            "\n"
            R"({"columns":["time","v"],"name":"m","partial":true,"tags":{"id":"b"},"values":[[3,3],[4,4]]})"
            "\n1 \n1 \n"
            R"({"columns":["time","v"],"name":"n","values":[[5,5]]})"
            "\n");
  // The first three are no complete JSON text: nothing at all, an object cut short, and text after
  // the object. An array parses but is no answer. The last case has an error arriving after a
  // partial result, and that error must still be thrown.
  const struct {
    const char* answer;
    const char* error;
  } refused[] = {
      {"", "时序数据库的应答不是JSON"},
      {"{\"results\":[", "时序数据库的应答不是JSON"},
      {"{\"results\":[]} x", "时序数据库的应答不是JSON"},
      {"[1]", "时序数据库的应答不是JSON对象"},
      {R"({"error":"outer"})", "outer"},
      {R"({"results":[{"statement_id":0,"partial":true,"series":[]}]})"
       "\n"
       R"({"results":[{"statement_id":0,"error":"late"}]})",
       "late"},
  };
  for (const auto& k : refused) {
    try {
      ReadAnswer(k.answer);
      ADD_FAILURE() << k.answer;
    } catch (const Error& e) {
      // The whole message is compared, so an answer's own error must arrive without any prefix.
      EXPECT_STREQ(e.what(), k.error) << k.answer;
    }
  }
}

TEST_F(InfluxTest, StartUpRefusals) {
  settings::Influx sharding_without_sql = config_;
  sharding_without_sql.sharding = true;
  settings::Influx sharding_over_udp = sharding_without_sql;
  // The constructor tests for a missing CreateDatabaseSql first, so this case needs one to get as
  // far as the UDP check.
  sharding_over_udp.create_database_sql = "CREATE DATABASE %s";
  sharding_over_udp.protocol = "UDP";
  settings::Influx unreachable;
  // Nothing is expected to listen on port 1 of the loopback address, so the settings pass and the
  // ping is what fails.
  unreachable.addr = "http://127.0.0.1:1";
  struct Case {
    const char* what;
    settings::Influx cfg;
    // A part of the message that must be present, so that a case refused for another reason does
    // not pass.
    const char* names;
  };
  const Case cases[] = {
      {"sharding without CreateDatabaseSql", sharding_without_sql, "CreateDatabaseSql"},
      {"sharding over UDP", sharding_over_udp, "UDP"},
      {"no server", unreachable, "Influx客户端Ping错误"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    try {
      Influx influx(db_, 1, k.cfg);
      ADD_FAILURE() << "started";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(k.names), std::string::npos) << e.what();
    }
  }
  // All three type names must yield a client from Influx settings alone, "taos" and the empty one
  // included.
  for (const char* type : {"", "taos", "influx"}) {
    settings::TSDB t;
    t.db_type = type;
    t.db_name = db_;
    t.influx = config_;
    auto built = NewTSDB(t);
    EXPECT_NE(built.client, nullptr);
    built.cleanup();
  }
}

}  // namespace
}  // namespace tsdb::influxdb
