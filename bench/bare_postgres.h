// The bare side of the PostgreSQL benchmarks, in the shape of bench_sql::BareSqlite: texts
// with "?" places run through PQexecParams on libpq (the places numbered), each row's
// columns as texts, in the schema of one project; a statement that fails throws.
#pragma once

#include <libpq-fe.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace bench_sql {

class BarePostgres {
 public:
  BarePostgres(const std::string& conninfo, const std::string& project) : conn_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    Rows("SET search_path TO \"" + project + "\"");
  }
  ~BarePostgres() { PQfinish(conn_); }
  BarePostgres(const BarePostgres&) = delete;
  BarePostgres& operator=(const BarePostgres&) = delete;

  std::vector<std::vector<std::string>> Rows(const std::string& sql, const std::vector<std::string>& binds = {}) {
    std::string numbered;
    int n = 0;
    for (char ch : sql) numbered += ch == '?' ? "$" + std::to_string(++n) : std::string(1, ch);
    std::vector<const char*> params;
    for (const auto& b : binds) params.push_back(b.c_str());
    PGresult* r = PQexecParams(conn_, numbered.c_str(), int(params.size()), nullptr, params.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(r);
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      for (int col = 0; col < PQnfields(r); ++col) row.emplace_back(PQgetvalue(r, i, col));
      out.push_back(std::move(row));
    }
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + PQerrorMessage(conn_));
    return out;
  }
  // "(?,?,…)" with n places.
  static std::string In(size_t n) {
    std::string s = "(";
    for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s + ")";
  }

 private:
  PGconn* conn_;
};

}  // namespace bench_sql
