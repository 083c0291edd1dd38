// A connection that MariaDB refuses keeps the server's error number through the MySQL
// backend, which is opened on the first connection rather than linked: the classification
// of refused connections reads it.
#include <gtest/gtest.h>

#include <string>

#include "lib/db/client_test_support.h"
#include "lib/db/engine.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/sql_error.h"
#include "lib/testing/servers.h"

namespace db::testing {
namespace {

TEST(DriverErrors, RefusedMysqlConnectionsKeepTheServersNumber) {
  std::string addr;
  REQUIRE_SERVER(addr, "CORE_TEST_MYSQL");
  const auto server = ConnFields(addr);
  struct Case {
    const char* what;
    std::string password;
    std::string db;
    int number;
  };
  const Case cases[] = {
      {"wrong password", "not-" + server.at("password"), server.at("db"), 1045},
      {"missing database", server.at("password"), "nosuch_database", 1049},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOptions o;
    o.dialect = Dialect::kMySQL;
    o.log_level = 1;
    o.connect = "host=" + server.at("host") + " port=" + server.at("port") + " user=" + server.at("user") +
                " password=" + c.password + " db=" + c.db;
    try {
      Engine::Open(o);
      ADD_FAILURE() << "connected";
    } catch (const SqlError& e) {
      EXPECT_EQ(e.dialect(), Dialect::kMySQL);
      EXPECT_EQ(e.number(), c.number) << e.what();
    }
  }
}

}  // namespace
}  // namespace db::testing
