// Classification of refused statements by each engine's error number or SQLSTATE, seen
// through the ResponseError that callers receive.
#include <gtest/gtest.h>

#include "lib/db/error_class.h"
#include "lib/db/sql_error.h"

namespace db {
namespace {

TEST(ErrorClass, ByEngineCodes) {
  struct Case {
    Dialect d;
    int number;
    const char* sqlstate;
    const char* text;
    const errors::Error* want;  // null: the error itself
  } cases[] = {
      {Dialect::kMySQL, 1049, "", "Unknown database 'p1'", &ErrDBNotExist},
      {Dialect::kMySQL, 1146, "", "Table 'p1.t' doesn't exist", &ErrTableNotExist},
      {Dialect::kMySQL, 1054, "", "Unknown column 'x' in 'field list'", &ErrUnknownColumn},
      {Dialect::kMySQL, 1054, "", "Unknown column 'x' in 'INSERT INTO'", &ErrUnknownColumn},
      {Dialect::kMySQL, 1054, "", "Unknown column 'x' in 'where clause'", nullptr},
      {Dialect::kMySQL, 1054, "", "Unknown column 'x' in 'WHERE'", nullptr},
      {Dialect::kMySQL, 1054, "", "Unknown column 'x' in 'ORDER BY'", nullptr},
      {Dialect::kMySQL, 1062, "", "Duplicate entry 'a' for key 'PRIMARY'", nullptr},
      // A message that reads like another class does not count; only the number does.
      {Dialect::kMySQL, 1064, "", "syntax error near 'Error 1146: Table x doesn't exist'", nullptr},
      {Dialect::kPostgres, 0, "3F000", "schema \"p1\" does not exist", &ErrDBNotExist},
      {Dialect::kPostgres, 0, "42P01", "relation \"p1.t\" does not exist", &ErrTableNotExist},
      {Dialect::kPostgres, 0, "42703", "column \"x\" does not exist", &ErrUnknownColumn},
      {Dialect::kPostgres, 0, "0A000", "cached plan must not change result type", &ErrCachePlan},
      // "does not exist" also names missing functions and types: no heal for those.
      {Dialect::kPostgres, 0, "42883", "function nosuch(integer) does not exist", nullptr},
      {Dialect::kPostgres, 0, "42704", "type \"nosuch\" does not exist", nullptr},
      {Dialect::kSQLite, 1, "", "no such table: t", &ErrTableNotExist},
      {Dialect::kSQLite, 1, "", "no such column: x", &ErrUnknownColumn},
      {Dialect::kSQLite, 1, "", "table t has no column named x", &ErrUnknownColumn},
      {Dialect::kSQLite, 19, "", "UNIQUE constraint failed: t.id", nullptr},
  };
  for (const auto& c : cases) {
    auto err = std::make_exception_ptr(
        DatabaseError(std::make_exception_ptr(SqlError(c.d, c.text, c.number, c.sqlstate))));
    std::exception_ptr got = Classify(err);
    if (c.want) {
      EXPECT_TRUE(errors::Is(got, *c.want)) << c.text;
    } else {
      EXPECT_EQ(got, err) << c.text;
    }
  }
}

TEST(ErrorClass, DatabaseErrorsCarryTheDatabaseText) {
  auto cause = std::make_exception_ptr(SqlError(Dialect::kSQLite, "no such table: t", 1, ""));
  errors::ResponseError e = DatabaseError(cause);
  EXPECT_EQ(e.status_code(), 400);
  EXPECT_EQ(e.code(), 100030001);
  EXPECT_STREQ(e.what(), "no such table: t");
  errors::ResponseError nf = NotFoundError(cause);
  EXPECT_EQ(nf.code(), 100030002);
  EXPECT_EQ(nf.message(), "资源不存在");
  EXPECT_STREQ(nf.what(), "no such table: t");
  // Plain errors and foreign exceptions are no class.
  auto plain = std::make_exception_ptr(std::runtime_error("no such table: t"));
  EXPECT_EQ(Classify(plain), plain);
}

}  // namespace
}  // namespace db
