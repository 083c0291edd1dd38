// The error values of the data-access layer and the classification of a refused
// statement into missing database, missing table, unknown column and stale cached plan,
// by the database's error number (MySQL), SQLSTATE (PostgreSQL) or message (SQLite,
// which has no finer codes).
#pragma once

#include <exception>
#include <string_view>

#include "lib/db/dialect.h"
#include "lib/entity/table.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"

namespace db {

extern const errors::Error ErrDBNotExist;     // "db not exist"
extern const errors::Error ErrTableNotExist;  // "table not exist"
extern const errors::Error ErrUnknownColumn;  // "Unknown column"
extern const errors::Error ErrCachePlan;      // "cached plan must not change result type"
extern const errors::Error ErrLackColumn;     // "does not exist"; never returned
extern const errors::Error ErrDBNil;          // "数据库为空"
extern const errors::Error ErrNotArray;       // "格式非数组"
extern const errors::Error ErrElementNotMap;  // "格式数组元素非对象"
extern const errors::Error ErrOrder;          // "排序字段值格式不正确"
extern const errors::ResponseError ErrBadRequest;  // 400, code 400, "请求发生错误"

// The classes of a failure (looking through wrapping ResponseErrors to the SqlError).
bool CheckDBErr(std::exception_ptr err);
bool CheckTableErr(std::exception_ptr err);
bool CheckColumnErr(std::exception_ptr err);
bool CheckCacheErr(std::exception_ptr err);

// A statement refused because a unique index (or the primary key) already holds its value:
// any such index, or the named index of the table. Callers answer their own duplicate
// error for it, never the database's text.
bool IsDuplicateKey(const std::exception_ptr& err);
bool IsDuplicateOn(const std::exception_ptr& err, const entity::TableDesc& table, std::string_view index_name);
// The duplicate is the table's primary key (an id another writer stored first).
bool IsDuplicatePrimaryKey(const std::exception_ptr& err, const entity::TableDesc& table);

// A failure the server never answered (its connection lost or never made), as against a
// statement it refused (looking through wrapping ResponseErrors to the SqlError).
bool IsConnectionLoss(const std::exception_ptr& err);

// One of the four class values, or err unchanged.
std::exception_ptr Classify(std::exception_ptr err);

// A refused statement as callers see it: status 400, code 100030001, the database's text.
errors::ResponseError DatabaseError(std::exception_ptr cause);
// A missing project database or table under a read or write by id: 100030002 "资源不存在".
errors::ResponseError NotFoundError(std::exception_ptr cause);

// Throws a 400 error before any statement runs when the project id is not of the safe
// form (util::project::CheckID).
// The engines whose projects name databases check with it (Rules::CheckProject).
void ValidateProjectID(std::string_view project);

}  // namespace db
