/*
 * Tells what kind of database refusal an exception holds. The class tests and Classify unwrap it
 * to the SqlError inside and let the rules of that error's own dialect choose the class, so
 * callers pass no dialect. The duplicate-key tests go on to read the message text, because the
 * class does not say which key was hit. The last functions wrap a cause for a response and check a
 * project id.
 */
#include "lib/db/error_class.h"

#include <string>
#include <string_view>
#include <vector>

#include "lib/db/rules.h"
#include "lib/db/sql_error.h"
#include "lib/errors/codes.h"
#include "lib/util/project_id.h"

namespace db {

// Classify answers with copies of the first four of these.
const errors::Error ErrDBNotExist = errors::New("db not exist");
const errors::Error ErrTableNotExist = errors::New("table not exist");
const errors::Error ErrUnknownColumn = errors::New("Unknown column");
const errors::Error ErrCachePlan = errors::New("cached plan must not change result type");
const errors::Error ErrLackColumn = errors::New("does not exist");
const errors::Error ErrDBNil = errors::New("数据库为空");
const errors::Error ErrNotArray = errors::New("格式非数组");
const errors::Error ErrElementNotMap = errors::New("格式数组元素非对象");
const errors::Error ErrOrder = errors::New("排序字段值格式不正确");
const errors::ResponseError ErrBadRequest = errors::New400Response(400, "请求发生错误");

namespace errors_detail {

// The SqlError inside err, following wrapped causes; null when there is none.
const SqlError* FindSqlError(const std::exception_ptr& err, std::exception_ptr* keep) {
  std::exception_ptr cur = err;
  // At most 16 exceptions of the chain are looked at, so a very long or circular chain still ends;
  // a null cause ends it sooner.
  for (int depth = 0; cur && depth < 16; ++depth) {
    try {
      std::rethrow_exception(cur);
    } catch (const SqlError& e) {
      *keep = cur;
      // The result points into the exception object, so the caller must keep *keep in scope for as
      // long as it reads the error.
      return &e;
    } catch (const std::exception& e) {
      cur = errors::Unwrap(e);
    } catch (...) {
      return nullptr;
    }
  }
  return nullptr;
}

ErrorClass ClassOf(const std::exception_ptr& err) {
  std::exception_ptr keep;
  const SqlError* e = FindSqlError(err, &keep);
  // A null err, or one without an SqlError inside, is kNone, so the tests that compare with
  // another class answer false for it.
  return e == nullptr ? ErrorClass::kNone : RulesOf(e->dialect()).Classify(*e);
}

}  // namespace errors_detail

using errors_detail::ClassOf;

bool CheckDBErr(std::exception_ptr err) { return ClassOf(err) == ErrorClass::kMissingDB; }
// Asks the error itself, not its class; an exception with no SqlError inside counts as no loss.
bool IsConnectionLoss(const std::exception_ptr& err) {
  std::exception_ptr keep;
  const SqlError* e = errors_detail::FindSqlError(err, &keep);
  return e != nullptr && e->LostConnection();
}

bool CheckTableErr(std::exception_ptr err) { return ClassOf(err) == ErrorClass::kMissingTable; }
bool CheckColumnErr(std::exception_ptr err) { return ClassOf(err) == ErrorClass::kUnknownColumn; }
bool CheckCacheErr(std::exception_ptr err) { return ClassOf(err) == ErrorClass::kCachePlan; }

bool IsDuplicateKey(const std::exception_ptr& err) { return ClassOf(err) == ErrorClass::kDuplicateKey; }

namespace {

// SQLite's words for a refused unique key: "table.column, ..." at the end of its text or
// before a space or newline.
bool ListsColumns(std::string_view text, const entity::TableDesc& table, const std::vector<std::string>& names) {
  // For table t and names a, b this builds "t.a, t.b".
  std::string columns;
  for (const auto& name : names) {
    if (!columns.empty()) columns += ", ";
    columns += table.name + "." + name;
  }
  const auto at = text.find(columns);
  // The character after the match must end the list: "t.a" is found in neither "t.ab" nor "t.a,
  // t.b".
  return at != std::string_view::npos &&
         (at + columns.size() == text.size() || text[at + columns.size()] == ' ' || text[at + columns.size()] == '\n');
}

// The database's refusal inside `err` when it is a duplicate key; `keep` holds it alive.
const SqlError* DuplicateKeyError(const std::exception_ptr& err, std::exception_ptr* keep) {
  const SqlError* e = errors_detail::FindSqlError(err, keep);
  return e != nullptr && RulesOf(e->dialect()).Classify(*e) == ErrorClass::kDuplicateKey ? e : nullptr;
}

}  // namespace

bool IsDuplicateOn(const std::exception_ptr& err, const entity::TableDesc& table, std::string_view index_name) {
  std::exception_ptr keep;
  const SqlError* e = DuplicateKeyError(err, &keep);
  if (e == nullptr) return false;
  const std::string_view text = e->what();
  // PostgreSQL and MySQL name the index; SQLite lists its columns as "table.column, ...".
  if (text.find(index_name) != std::string_view::npos) return true;
  // An index the table does not describe has no columns to compare, so the answer is false.
  const entity::Index* index = table.FindIndex(index_name);
  if (index == nullptr) return false;
  std::vector<std::string> names;
  for (const auto& c : index->columns) names.push_back(c.name);
  return ListsColumns(text, table, names);
}

bool IsDuplicatePrimaryKey(const std::exception_ptr& err, const entity::TableDesc& table) {
  std::exception_ptr keep;
  const SqlError* e = DuplicateKeyError(err, &keep);
  if (e == nullptr) return false;
  const std::string_view text = e->what();
  // PostgreSQL names the key's constraint "<table>_pkey", MySQL and MariaDB 'PRIMARY'.
  if (text.find("\"" + table.name + "_pkey\"") != std::string_view::npos) return true;
  if (text.find("'PRIMARY'") != std::string_view::npos) return true;
  // Key columns are joined in the table's column order, so a composite key is recognised only when
  // the message lists them in that order.
  std::vector<std::string> keys;
  for (const auto& c : table.columns) {
    if (c.primary_key) keys.push_back(c.name);
  }
  // An empty list would be found at position 0 of the text, so a table without key columns is
  // answered before the search.
  return !keys.empty() && ListsColumns(text, table, keys);
}

// A replaced error no longer holds the SqlError, so run the tests above on the original. Duplicate
// keys come back unchanged, which lets IsDuplicateOn still read their text.
std::exception_ptr Classify(std::exception_ptr err) {
  switch (ClassOf(err)) {
    case ErrorClass::kMissingDB:
      return std::make_exception_ptr(ErrDBNotExist);
    case ErrorClass::kMissingTable:
      return std::make_exception_ptr(ErrTableNotExist);
    case ErrorClass::kUnknownColumn:
      return std::make_exception_ptr(ErrUnknownColumn);
    case ErrorClass::kCachePlan:
      return std::make_exception_ptr(ErrCachePlan);
    case ErrorClass::kDuplicateKey:
    case ErrorClass::kNone:
      break;
  }
  return err;
}

// This and NotFoundError both pass 400, so the code is what tells them apart.
errors::ResponseError DatabaseError(std::exception_ptr cause) {
  return errors::WrapResponseWithField(std::move(cause), 400, "", errors::codes::kDatabaseFailed, nullptr, "");
}

errors::ResponseError NotFoundError(std::exception_ptr cause) {
  return errors::WrapResponseWithField(std::move(cause), 400, "", errors::codes::kNotFound, nullptr, "资源不存在");
}

void ValidateProjectID(std::string_view project) { util::project::CheckID(project); }

}  // namespace db
