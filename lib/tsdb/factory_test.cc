#include "lib/tsdb/factory.h"

#include <gtest/gtest.h>

#include "lib/tsdb/cassandra/client.h"
#include "lib/tsdb/influxdb_v2/client.h"
#include "lib/tsdb/tdengine/client.h"
#include "lib/tsdb/tdengine/test_rest_server.h"

namespace tsdb {
namespace {

TEST(NewTSDB, TheTypeInAnyCaseChoosesTheBackend) {
  // Gives the same Ok(0) reply to each request, and outlives the clients built in the loop.
  tdengine_test::RestServer server([](const std::string&) { return tdengine_test::Reply{tdengine_test::Ok(0)}; });
  for (const char* type : {"tdengine", "TDengine", "TDENGINE"}) {
    settings::TSDB s;
    s.db_type = type;
    s.db_name = "core";
    s.tdengine = {"taosRestful", server.Addr(), 0};
    Built built = NewTSDB(s);
    EXPECT_NE(dynamic_cast<tdengine::TDengine*>(built.client.get()), nullptr) << type;
  }
  for (const char* type : {"INFLUX2", "influx2"}) {
    settings::TSDB s;
    s.db_type = type;
    Built built = NewTSDB(s);
    ASSERT_NE(dynamic_cast<influxdb_v2::Influx2*>(built.client.get()), nullptr) << type;
    // Queries answer nothing; a correction is refused rather than dropped.
    EXPECT_TRUE(built.client->Query("p", "select 1").empty());
    EXPECT_TRUE(built.client->QueryField("p", "m").empty());
    Row row;
    row.fields = {{"a", 1}};
    EXPECT_THROW(built.client->Write("p", {row}), Error);
  }
  for (const char* type : {"cassandra", "Cassandra", "CASSANDRA"}) {
    settings::TSDB s;
    s.db_type = type;
    s.db_name = "core";
    s.cassandra.addrs = {"127.0.0.1:1"};
    Built built = NewTSDB(s);
    EXPECT_NE(dynamic_cast<cassandra::Cassandra*>(built.client.get()), nullptr) << type;
    s.cassandra.consistency = "most";  // names no level: start-up stops naming the setting
    try {
      NewTSDB(s);
      // Reached only if NewTSDB did not throw, which would otherwise let the test pass unnoticed.
      ADD_FAILURE() << type;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("TSDB.Cassandra.Consistency"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tsdb
