// The PostgreSQL backend is opened on the first PostgreSQL connection, not with the
// process: it brings libpq with GSSAPI, Kerberos, LDAP and TLS, which most deployments
// (on SQLite) never use. The entry points this folder calls are defined here under their
// own names and forward to the backend's, looked up once; nothing links the backend.
#include <soci/postgresql/soci-postgresql.h>

#include <string>

#include "lib/lazy_library/lazy_library.h"

namespace db::native {
namespace {

const lazy::Library& PostgresBackend() {
  static const lazy::Library library("libsoci_postgresql.so.4.0", "PostgreSQL 驱动加载失败,");
  return library;
}

}  // namespace
}  // namespace db::native

LAZY_ENTRY(db::native::PostgresBackend, soci::backend_factory const*, factory_postgresql, (), ())

// A member function of the backend's error class, looked up by its mangled name; the
// calling convention passes the object like a first argument.
std::string soci::postgresql_soci_error::sqlstate() const {
  using Sqlstate = std::string (*)(const postgresql_soci_error*);
  static const auto entry =
      reinterpret_cast<Sqlstate>(db::native::PostgresBackend().Entry("_ZNK4soci21postgresql_soci_error8sqlstateB5cxx11Ev"));
  return entry(this);
}

// The libpq calls of the statements run on the session's own connection (native_postgres.cc):
// the library the backend loaded, so the connections it opened are the ones these receive.
namespace db::native {
namespace {

const lazy::Library& PostgresClient() {
  static const lazy::Library library("libpq.so.5", "PostgreSQL 客户端库加载失败,");
  return library;
}

}  // namespace
}  // namespace db::native

#define PQ_ENTRY(ret, name, params, args) LAZY_ENTRY(db::native::PostgresClient, ret, name, params, args)

PQ_ENTRY(void, PQclear, (PGresult* res), (res))
PQ_ENTRY(char*, PQcmdTuples, (PGresult* res), (res))
PQ_ENTRY(char*, PQerrorMessage, (const PGconn* conn), (conn))
PQ_ENTRY(PGresult*, PQexec, (PGconn* conn, const char* query), (conn, query))
PQ_ENTRY(PGresult*, PQexecParams,
         (PGconn* conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
          const int* paramLengths, const int* paramFormats, int resultFormat),
         (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))
PQ_ENTRY(PGresult*, PQexecPrepared,
         (PGconn* conn, const char* stmtName, int nParams, const char* const* paramValues, const int* paramLengths,
          const int* paramFormats, int resultFormat),
         (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat))
PQ_ENTRY(char*, PQfname, (const PGresult* res, int field_num), (res, field_num))
PQ_ENTRY(Oid, PQftype, (const PGresult* res, int field_num), (res, field_num))
PQ_ENTRY(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))
PQ_ENTRY(int, PQgetlength, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))
PQ_ENTRY(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))
PQ_ENTRY(int, PQnfields, (const PGresult* res), (res))
PQ_ENTRY(int, PQntuples, (const PGresult* res), (res))
PQ_ENTRY(PGresult*, PQprepare,
         (PGconn* conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes),
         (conn, stmtName, query, nParams, paramTypes))
PQ_ENTRY(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode))
PQ_ENTRY(char*, PQresultErrorMessage, (const PGresult* res), (res))
PQ_ENTRY(ExecStatusType, PQresultStatus, (const PGresult* res), (res))
PQ_ENTRY(PGTransactionStatusType, PQtransactionStatus, (const PGconn* conn), (conn))
PQ_ENTRY(int, PQenterPipelineMode, (PGconn* conn), (conn))
PQ_ENTRY(int, PQexitPipelineMode, (PGconn* conn), (conn))
PQ_ENTRY(int, PQpipelineSync, (PGconn* conn), (conn))
PQ_ENTRY(int, PQsendQueryParams,
         (PGconn* conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
          const int* paramLengths, const int* paramFormats, int resultFormat),
         (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))
PQ_ENTRY(int, PQsendQueryPrepared,
         (PGconn* conn, const char* stmtName, int nParams, const char* const* paramValues, const int* paramLengths,
          const int* paramFormats, int resultFormat),
         (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat))
PQ_ENTRY(PGresult*, PQgetResult, (PGconn* conn), (conn))
PQ_ENTRY(PGresult*, PQmakeEmptyPGresult, (PGconn* conn, ExecStatusType status), (conn, status))
