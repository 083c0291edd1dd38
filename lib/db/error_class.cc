#include "lib/db/error_class.h"

#include <string_view>

#include "lib/db/sql_error.h"
#include "lib/util/project_id.h"

namespace db {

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
  for (int depth = 0; cur && depth < 16; ++depth) {
    try {
      std::rethrow_exception(cur);
    } catch (const SqlError& e) {
      *keep = cur;
      return &e;
    } catch (const std::exception& e) {
      cur = errors::Unwrap(e);
    } catch (...) {
      return nullptr;
    }
  }
  return nullptr;
}

bool Contains(const SqlError& e, std::string_view text) {
  return std::string_view(e.what()).find(text) != std::string_view::npos;
}

enum class Class { kNone, kDB, kTable, kColumn, kCachePlan };

Class ClassOf(const std::exception_ptr& err) {
  std::exception_ptr keep;
  const SqlError* e = FindSqlError(err, &keep);
  if (e == nullptr) return Class::kNone;
  switch (e->dialect()) {
    case Dialect::kMySQL:
      if (e->number() == 1049) return Class::kDB;
      if (e->number() == 1146) return Class::kTable;
      // 1054 also reports a column missing from a condition, an order or a grouping,
      // which no migration of the record would add: only the select, insert and update
      // lists count ("in 'field list'" on MySQL; 'SELECT', 'INSERT INTO', 'SET', 'UPDATE'
      // on MariaDB, which names a condition 'WHERE', 'ORDER BY', ...).
      if (e->number() == 1054) {
        for (std::string_view list : {"in 'field list'", "in 'SELECT'", "in 'INSERT INTO'", "in 'SET'", "in 'UPDATE'"}) {
          if (Contains(*e, list)) return Class::kColumn;
        }
      }
      return Class::kNone;
    case Dialect::kPostgres:
      if (e->sqlstate() == "3F000") return Class::kDB;
      if (e->sqlstate() == "42P01") return Class::kTable;
      if (e->sqlstate() == "42703") return Class::kColumn;
      if (e->sqlstate() == "0A000") return Class::kCachePlan;
      return Class::kNone;
    case Dialect::kSQLite:
      if (Contains(*e, "no such table:")) return Class::kTable;
      if (Contains(*e, "no such column:") || Contains(*e, "has no column named")) return Class::kColumn;
      return Class::kNone;
  }
  return Class::kNone;
}

}  // namespace errors_detail

using errors_detail::Class;
using errors_detail::ClassOf;

bool CheckDBErr(std::exception_ptr err) { return ClassOf(err) == Class::kDB; }
bool CheckTableErr(std::exception_ptr err) { return ClassOf(err) == Class::kTable; }
bool CheckColumnErr(std::exception_ptr err) { return ClassOf(err) == Class::kColumn; }
bool CheckCacheErr(std::exception_ptr err) { return ClassOf(err) == Class::kCachePlan; }

std::exception_ptr Classify(std::exception_ptr err) {
  switch (ClassOf(err)) {
    case Class::kDB:
      return std::make_exception_ptr(ErrDBNotExist);
    case Class::kTable:
      return std::make_exception_ptr(ErrTableNotExist);
    case Class::kColumn:
      return std::make_exception_ptr(ErrUnknownColumn);
    case Class::kCachePlan:
      return std::make_exception_ptr(ErrCachePlan);
    case Class::kNone:
      break;
  }
  return err;
}

errors::ResponseError DatabaseError(std::exception_ptr cause) {
  return errors::WrapResponseWithField(std::move(cause), 400, "", 100030001, nullptr, "");
}

errors::ResponseError NotFoundError(std::exception_ptr cause) {
  return errors::WrapResponseWithField(std::move(cause), 400, "", 100030002, nullptr, "资源不存在");
}

void ValidateProjectID(Dialect d, std::string_view project) {
  if (d == Dialect::kSQLite) return;  // the project names no database there
  util::project::CheckID(project);
}

}  // namespace db
