#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <memory>

#include "lib/db/native.h"
#include "lib/db/sql.h"
#include "lib/db/sql_error.h"
#include "lib/db/values.h"
#include "lib/format/sprintf.h"

// MySQL statements run on the client library of the session's own connection. SOCI's
// MySQL backend writes the values into the text itself and looks for ":name" marks
// everywhere, quoted identifiers included, so a column named "a:b" took a value's place.
// Here the "?" marks outside quoted text become literals escaped by the connection
// (mysql_real_escape_string, in the connection's character set).
namespace db::native {

namespace mysql_detail {

MYSQL* MysqlConn(soci::session& s) { return static_cast<soci::mysql_session_backend*>(s.get_backend())->conn_; }

[[noreturn]] void MysqlFail(MYSQL* db) {
  throw SqlError(Dialect::kMySQL, mysql_error(db), static_cast<int>(mysql_errno(db)), mysql_sqlstate(db));
}

void AppendLiteral(MYSQL* db, std::string& out, const Param& p) {
  struct Visitor {
    MYSQL* db;
    std::string& out;
    void operator()(std::monostate) const { out += "NULL"; }
    void operator()(const std::string& v) const {
      std::string buf(v.size() * 2 + 1, '\0');
      const unsigned long n = mysql_real_escape_string(db, buf.data(), v.data(), v.size());
      out += '\'';
      out.append(buf.data(), n);
      out += '\'';
    }
    void operator()(bool v) const { out += v ? "1" : "0"; }
    void operator()(int64_t v) const { out += std::to_string(v); }
    void operator()(uint64_t v) const { out += std::to_string(v); }
    void operator()(double v) const { out += format::FormatFloat(v); }
    void operator()(const entity::Time& t) const { (*this)(values::TimeText(t)); }
  };
  std::visit(Visitor{db, out}, p);
}

std::string Render(MYSQL* db, const Sql& sql) {
  return values::ReplaceMarks(sql.text, [&](size_t n, std::string& out) {
    if (n < sql.params.size()) {
      AppendLiteral(db, out, sql.params[n]);
    } else {
      out += '?';
    }
  });
}

void Run(MYSQL* db, const Sql& sql) {
  const std::string text = Render(db, sql);
  if (mysql_real_query(db, text.data(), text.size()) != 0) MysqlFail(db);
}

}  // namespace mysql_detail

using namespace mysql_detail;

int64_t MysqlExec(soci::session& s, StatementCache*, const Sql& sql) {
  MYSQL* db = MysqlConn(s);
  Run(db, sql);
  if (mysql_field_count(db) > 0) mysql_free_result(mysql_store_result(db));
  return static_cast<int64_t>(mysql_affected_rows(db));
}

namespace mysql_detail {

entity::Value MysqlColumn(const MYSQL_FIELD& f, const char* data, unsigned long size) {
  if (data == nullptr) return std::monostate{};
  const std::string text(data, size);
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      if ((f.flags & UNSIGNED_FLAG) && f.type == MYSQL_TYPE_LONGLONG) return uint64_t{std::strtoull(data, nullptr, 10)};
      return int64_t{std::strtoll(data, nullptr, 10)};
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return values::StoredDouble(std::strtod(data, nullptr));
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      if (auto t = values::ParseTimeText(text)) return *t;
      return text;
    default:
      return text;
  }
}

}  // namespace mysql_detail

std::vector<entity::Row> MysqlQuery(soci::session& s, StatementCache*, const Sql& sql,
                                    const entity::TableDesc* type) {
  MYSQL* db = MysqlConn(s);
  Run(db, sql);
  std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> res(mysql_store_result(db), mysql_free_result);
  std::vector<entity::Row> rows;
  if (!res) {
    if (mysql_field_count(db) > 0) MysqlFail(db);
    return rows;
  }
  const unsigned n = mysql_num_fields(res.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
  std::vector<const entity::Column*> columns(n, nullptr);
  if (type) {
    for (unsigned i = 0; i < n; ++i) columns[i] = type->FindColumn(fields[i].name);
  }
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(res.get());
    entity::Row out;
    for (unsigned i = 0; i < n; ++i) {
      if (type && columns[i] == nullptr) continue;  // the record type has no field for it
      entity::Value v = MysqlColumn(fields[i], row[i], lengths[i]);
      if (columns[i]) v = values::Typed(std::move(v), columns[i]->type);
      out.values.emplace_hint(out.values.end(), fields[i].name, std::move(v));
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

namespace mysql_detail {

const soci::backend_factory& Backend() { return *soci::factory_mysql(); }

}  // namespace mysql_detail

const Driver& MysqlDriver() {
  static const Driver driver{mysql_detail::Backend, nullptr, nullptr, MysqlExec, MysqlQuery};
  return driver;
}

}  // namespace db::native
