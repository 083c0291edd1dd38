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

 private:
  Dialect dialect_;
  int number_;
  std::string sqlstate_;
};

}  // namespace db
