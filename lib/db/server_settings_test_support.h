// The client settings of the test servers that scripts/services.sh starts, from the
// "key=value key=value" text it writes (CORE_TEST_POSTGRES, CORE_TEST_MYSQL).
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "lib/db/settings.h"

namespace db::testing {

// "key=value key=value" into a map.
inline std::map<std::string, std::string> ConnFields(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string kv;
  while (in >> kv) {
    auto eq = kv.find('=');
    if (eq != std::string::npos) out[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return out;
}

inline settings::Postgres PostgresSettings(const std::string& text) {
  auto f = ConnFields(text);
  settings::Postgres s;
  s.host = f["host"];
  s.port = std::stoll(f["port"]);
  s.user = f["user"];
  s.db_name = f["dbname"];
  s.password = f["password"];
  return s;
}

inline settings::MySQL MySQLSettings(const std::string& text) {
  auto f = ConnFields(text);
  settings::MySQL s;
  s.host = f["host"];
  s.port = std::stoll(f["port"]);
  s.user = f["user"];
  s.password = f["password"];
  s.db_name = f["db"];
  return s;
}

}  // namespace db::testing
