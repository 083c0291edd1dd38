// The MySQL backend and its client library are opened on the first MySQL connection, not
// with the process: most deployments (on SQLite) never use them. The entry points this
// folder calls are defined here under their own names and forward to the libraries', looked
// up once; nothing links either library. The client library is the one the backend loaded,
// so the connections the backend opens are the ones these calls receive.
#include <mysql.h>
#include <soci/mysql/soci-mysql.h>

#include "lib/lazy_library/lazy_library.h"

namespace db::native {
namespace {

const lazy::Library& MysqlBackend() {
  static const lazy::Library library("libsoci_mysql.so.4.0", "MySQL 驱动加载失败,");
  return library;
}

const lazy::Library& MysqlClient() {
  static const lazy::Library library("libmariadb.so.3", "MySQL 客户端库加载失败,");
  return library;
}

}  // namespace
}  // namespace db::native

LAZY_ENTRY(db::native::MysqlBackend, soci::backend_factory const*, factory_mysql, (), ())

#define MYSQL_ENTRY(ret, name, params, args) LAZY_ENTRY(db::native::MysqlClient, ret, name, params, args)

MYSQL_ENTRY(my_ulonglong, mysql_affected_rows, (MYSQL* mysql), (mysql))
MYSQL_ENTRY(unsigned int, mysql_errno, (MYSQL* mysql), (mysql))
MYSQL_ENTRY(const char*, mysql_error, (MYSQL* mysql), (mysql))
MYSQL_ENTRY(MYSQL_FIELD*, mysql_fetch_fields, (MYSQL_RES* res), (res))
MYSQL_ENTRY(unsigned long*, mysql_fetch_lengths, (MYSQL_RES* result), (result))
MYSQL_ENTRY(MYSQL_ROW, mysql_fetch_row, (MYSQL_RES* result), (result))
MYSQL_ENTRY(unsigned int, mysql_field_count, (MYSQL* mysql), (mysql))
MYSQL_ENTRY(my_socket, mysql_get_socket, (MYSQL* mysql), (mysql))
MYSQL_ENTRY(void, mysql_free_result, (MYSQL_RES* result), (result))
MYSQL_ENTRY(unsigned int, mysql_num_fields, (MYSQL_RES* res), (res))
MYSQL_ENTRY(unsigned long, mysql_real_escape_string, (MYSQL* mysql, char* to, const char* from, unsigned long length), (mysql, to, from, length))
MYSQL_ENTRY(int, mysql_real_query, (MYSQL* mysql, const char* q, unsigned long length), (mysql, q, length))
MYSQL_ENTRY(const char*, mysql_sqlstate, (MYSQL* mysql), (mysql))
MYSQL_ENTRY(MYSQL_RES*, mysql_store_result, (MYSQL* mysql), (mysql))
MYSQL_ENTRY(unsigned long long, mysql_stmt_affected_rows, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(my_bool, mysql_stmt_bind_param, (MYSQL_STMT* stmt, MYSQL_BIND* bnd), (stmt, bnd))
MYSQL_ENTRY(my_bool, mysql_stmt_bind_result, (MYSQL_STMT* stmt, MYSQL_BIND* bnd), (stmt, bnd))
MYSQL_ENTRY(my_bool, mysql_stmt_close, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(unsigned int, mysql_stmt_errno, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(const char*, mysql_stmt_error, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(int, mysql_stmt_execute, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(int, mysql_stmt_fetch, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(int, mysql_stmt_fetch_column, (MYSQL_STMT* stmt, MYSQL_BIND* bind_arg, unsigned int column, unsigned long offset),
            (stmt, bind_arg, column, offset))
MYSQL_ENTRY(unsigned int, mysql_stmt_field_count, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(my_bool, mysql_stmt_free_result, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(MYSQL_STMT*, mysql_stmt_init, (MYSQL* mysql), (mysql))
MYSQL_ENTRY(unsigned long, mysql_stmt_param_count, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(int, mysql_stmt_prepare, (MYSQL_STMT* stmt, const char* query, unsigned long length), (stmt, query, length))
MYSQL_ENTRY(const char*, mysql_stmt_sqlstate, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(int, mysql_stmt_store_result, (MYSQL_STMT* stmt), (stmt))
MYSQL_ENTRY(MYSQL_FIELD*, mariadb_stmt_fetch_fields, (MYSQL_STMT* stmt), (stmt))
