// A statement the database refused, with the database's own error number (MySQL),
// SQLSTATE (PostgreSQL) or result code (SQLite) kept for classification.
#pragma once

#include <stdexcept>
#include <string>

#include "lib/db/dialect.h"

namespace db {

class SqlError : public std::runtime_error {
 public:
  SqlError(Dialect dialect, std::string message, int number, std::string sqlstate)
      : std::runtime_error(std::move(message)), dialect_(dialect), number_(number), sqlstate_(std::move(sqlstate)) {}

  Dialect dialect() const { return dialect_; }
  // MySQL's error number, SQLite's result code; 0 when the driver gave none.
  int number() const { return number_; }
  // PostgreSQL's five-character SQLSTATE; empty elsewhere.
  const std::string& sqlstate() const { return sqlstate_; }
  // Whether the server may never have answered (its connection lost or never made) rather
  // than refused the statement: no SQLSTATE or a connection class on PostgreSQL, no number
  // or a client error number on MySQL. SQLite has no connection to lose.
  bool LostConnection() const {
    switch (dialect_) {
      case Dialect::kPostgres:
        return sqlstate_.empty() || sqlstate_.starts_with("08") || sqlstate_.starts_with("57P");
      case Dialect::kMySQL:
        return number_ == 0 || number_ >= 2000;
      default:
        return false;
    }
  }

 private:
  Dialect dialect_;
  int number_;
  std::string sqlstate_;
};

}  // namespace db
