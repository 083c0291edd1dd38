// The bare side of the SQLite benchmarks: statements prepared, bound and stepped on the
// sqlite3 C API, each row's columns as texts. Kept prepared, each text is prepared once and
// reset after each run, as the service's connections keep their statements, and a statement
// that fails throws.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench_sql {

class BareSqlite {
 public:
  enum class Statements { kPreparedEachRun, kKeptPrepared };
  explicit BareSqlite(const std::string& path, Statements statements = Statements::kPreparedEachRun)
      : keep_(statements == Statements::kKeptPrepared) {
    sqlite3_open(path.c_str(), &conn_);
  }
  ~BareSqlite() {
    for (auto& [text, stmt] : kept_) sqlite3_finalize(stmt);
    sqlite3_close(conn_);
  }
  BareSqlite(const BareSqlite&) = delete;
  BareSqlite& operator=(const BareSqlite&) = delete;

  std::vector<std::vector<std::string>> Rows(const std::string& sql, const std::vector<std::string>& binds = {}) {
    sqlite3_stmt* stmt = keep_ ? kept_[sql] : nullptr;
    if (stmt == nullptr) {
      sqlite3_prepare_v2(conn_, sql.c_str(), -1, &stmt, nullptr);
      if (keep_) kept_[sql] = stmt;
    }
    for (size_t i = 0; i < binds.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_STATIC);
    }
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
        const unsigned char* text = sqlite3_column_text(stmt, col);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      out.push_back(std::move(row));
    }
    if (keep_) {
      if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(conn_));
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    } else {
      sqlite3_finalize(stmt);
    }
    return out;
  }
  // "(?,?,…)" with n places.
  static std::string In(size_t n) {
    std::string s = "(";
    for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s + ")";
  }
  sqlite3* conn() const { return conn_; }

 private:
  sqlite3* conn_ = nullptr;
  bool keep_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> kept_;
};

}  // namespace bench_sql
