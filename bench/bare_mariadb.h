// The bare side of the MariaDB benchmarks, in the shape of bench_sql::BarePostgres: texts
// with "?" places run on the MariaDB client library (each place filled with its value,
// escaped and quoted, as a text statement), each row's columns as texts, in the database of
// one project; a statement that fails throws.
#pragma once

#include <mysql.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/db/server_settings_test_support.h"

namespace bench_sql {

class BareMariaDB {
 public:
  // `fields`: the "key=value" text of CORE_TEST_MYSQL.
  BareMariaDB(const std::string& fields, const std::string& project) : conn_(mysql_init(nullptr)) {
    std::map<std::string, std::string> f = db::testing::ConnFields(fields);
    if (!mysql_real_connect(conn_, f["host"].c_str(), f["user"].c_str(), f["password"].c_str(), project.c_str(),
                            static_cast<unsigned>(std::stoul(f["port"])), nullptr, 0)) {
      const std::string why = mysql_error(conn_);
      mysql_close(conn_);
      throw std::runtime_error(why);
    }
    mysql_set_character_set(conn_, "utf8mb4");
  }
  ~BareMariaDB() { mysql_close(conn_); }
  BareMariaDB(const BareMariaDB&) = delete;
  BareMariaDB& operator=(const BareMariaDB&) = delete;

  std::vector<std::vector<std::string>> Rows(const std::string& sql, const std::vector<std::string>& binds = {}) {
    std::string text;
    size_t next = 0;
    for (char ch : sql) {
      if (ch != '?' || next >= binds.size()) {
        text += ch;
        continue;
      }
      const std::string& value = binds[next++];
      std::string escaped(value.size() * 2 + 1, '\0');
      escaped.resize(mysql_real_escape_string(conn_, escaped.data(), value.data(), value.size()));
      text += "'" + escaped + "'";
    }
    if (mysql_real_query(conn_, text.data(), text.size()) != 0) throw std::runtime_error(sql + ": " + mysql_error(conn_));
    std::vector<std::vector<std::string>> out;
    MYSQL_RES* result = mysql_store_result(conn_);
    if (!result) {
      if (mysql_field_count(conn_) != 0) throw std::runtime_error(sql + ": " + mysql_error(conn_));
      return out;
    }
    const unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      std::vector<std::string> values;
      for (unsigned col = 0; col < columns; ++col) values.emplace_back(row[col] ? row[col] : "");
      out.push_back(std::move(values));
    }
    mysql_free_result(result);
    return out;
  }
 private:
  MYSQL* conn_;
};

}  // namespace bench_sql
