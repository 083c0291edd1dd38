#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

#include <errmsg.h>

#include <memory>
#include <utility>
#include <vector>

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

void RunText(MYSQL* db, const Sql& sql) {
  const std::string text = Render(db, sql);
  if (mysql_real_query(db, text.data(), text.size()) != 0) MysqlFail(db);
}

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
      return values::StoredDouble(std::strtod(text.c_str(), nullptr));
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

// The columns of a result that the record type has (all without one), in order.
struct MysqlColumns {
  std::vector<const entity::Column*> of;
  std::vector<std::string> names;
  std::vector<int> order;  // the columns a row keeps, in the order its map keeps them
  MysqlColumns(const MYSQL_FIELD* fields, unsigned n, const entity::TableDesc* type) : of(n, nullptr), names(n) {
    std::vector<bool> kept(n, true);
    for (unsigned i = 0; i < n; ++i) {
      names[i] = fields[i].name;
      if (type) of[i] = type->FindColumn(names[i]);
      kept[i] = !type || of[i] != nullptr;  // else the record type has no field for it
    }
    order = values::RowOrder(names, kept, false);
  }
  // Appends the value as the row keeps it; the columns come in `order`.
  void Take(entity::Row& row, int i, entity::Value v) const {
    if (of[i]) v = values::Typed(std::move(v), of[i]->type);
    row.values.emplace_hint(row.values.end(), names[i], std::move(v));
  }
};

int64_t TextExec(MYSQL* db, const Sql& sql) {
  RunText(db, sql);
  if (mysql_field_count(db) > 0) mysql_free_result(mysql_store_result(db));
  return static_cast<int64_t>(mysql_affected_rows(db));
}

std::vector<entity::Row> TextQuery(MYSQL* db, const Sql& sql, const entity::TableDesc* type) {
  RunText(db, sql);
  std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> res(mysql_store_result(db), mysql_free_result);
  std::vector<entity::Row> rows;
  if (!res) {
    if (mysql_field_count(db) > 0) MysqlFail(db);
    return rows;
  }
  const unsigned n = mysql_num_fields(res.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
  const MysqlColumns columns(fields, n, type);
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(res.get());
    entity::Row& out = rows.emplace_back();
    for (const int i : columns.order) columns.Take(out, i, MysqlColumn(fields[i], row[i], lengths[i]));
  }
  return rows;
}

// ---- prepared statements ----

// An owned statement handle, closed when dropped; null for a statement the server does
// not prepare, which is then always sent as text.
struct MysqlStatement {
  MYSQL_STMT* st = nullptr;
  MysqlStatement() = default;
  explicit MysqlStatement(MYSQL_STMT* s) : st(s) {}
  MysqlStatement(MysqlStatement&& o) noexcept : st(std::exchange(o.st, nullptr)) {}
  MysqlStatement& operator=(MysqlStatement&& o) noexcept {
    std::swap(st, o.st);
    return *this;
  }
  ~MysqlStatement() {
    if (st != nullptr) mysql_stmt_close(st);
  }
};

class MysqlStatements : public LruStatements<MysqlStatement> {
 public:
  explicit MysqlStatements(std::size_t bound) : LruStatements(bound), seen(bound) {}
  SeenOnce seen;
};

[[noreturn]] void StatementFail(MYSQL_STMT* st) {
  throw SqlError(Dialect::kMySQL, mysql_stmt_error(st), static_cast<int>(mysql_stmt_errno(st)),
                 mysql_stmt_sqlstate(st));
}

constexpr unsigned kUnsupportedStatement = 1295;  // ER_UNSUPPORTED_PS
constexpr unsigned kNeedReprepare = 1615;         // ER_NEED_REPREPARE

// The kept statement of the text: found, or prepared now that it repeats; null when it
// goes as text (seen once, not kept, or one the server cannot prepare).
MYSQL_STMT* Prepared(MYSQL* db, MysqlStatements* cache, const Sql& sql) {
  if (cache == nullptr || IsSchemaChange(sql.text) || IsSessionControl(sql.text)) return nullptr;
  if (MysqlStatement* kept = cache->Find(sql.text)) return kept->st;
  if (!cache->seen.Repeats(sql.text)) return nullptr;
  MysqlStatement fresh(mysql_stmt_init(db));
  if (fresh.st == nullptr) MysqlFail(db);
  if (mysql_stmt_prepare(fresh.st, sql.text.data(), sql.text.size()) != 0) {
    if (mysql_stmt_errno(fresh.st) != kUnsupportedStatement) StatementFail(fresh.st);
    cache->Insert(sql.text, MysqlStatement());
    return nullptr;
  }
  // A statement whose marks the values do not fill goes as text, failing as it did.
  if (mysql_stmt_param_count(fresh.st) != sql.params.size()) return nullptr;
  MysqlStatement* kept = cache->Insert(sql.text, std::move(fresh));
  return kept != nullptr ? kept->st : nullptr;
}

// The values bound to a statement's marks; the buffers stay in place while it runs.
class MysqlParams {
 public:
  explicit MysqlParams(const Sql& sql) : binds_(sql.params.size()), ints_(sql.params.size()), doubles_(sql.params.size()),
                                    texts_(sql.params.size()), lengths_(sql.params.size()) {
    for (std::size_t i = 0; i < sql.params.size(); ++i) {
      MYSQL_BIND& b = binds_[i];
      struct Visitor {
        MysqlParams& p;
        std::size_t i;
        MYSQL_BIND& b;
        void operator()(std::monostate) const { b.buffer_type = MYSQL_TYPE_NULL; }
        void operator()(const std::string& v) const { Text(v); }
        void operator()(bool v) const { Int(v ? 1 : 0, false); }
        void operator()(int64_t v) const { Int(v, false); }
        void operator()(uint64_t v) const { Int(static_cast<long long>(v), true); }
        void operator()(double v) const {
          p.doubles_[i] = v;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &p.doubles_[i];
        }
        void operator()(const entity::Time& t) const { Text(values::TimeText(t)); }
        void Int(long long v, bool is_unsigned) const {
          p.ints_[i] = v;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &p.ints_[i];
          b.is_unsigned = is_unsigned;
        }
        void Text(std::string v) const {
          p.texts_[i] = std::move(v);
          p.lengths_[i] = p.texts_[i].size();
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = p.texts_[i].data();
          b.buffer_length = p.lengths_[i];
          b.length = &p.lengths_[i];
        }
      };
      std::visit(Visitor{*this, i, b}, sql.params[i]);
    }
  }
  MYSQL_BIND* binds() { return binds_.empty() ? nullptr : binds_.data(); }

 private:
  std::vector<MYSQL_BIND> binds_;
  std::vector<long long> ints_;
  std::vector<double> doubles_;
  std::vector<std::string> texts_;
  std::vector<unsigned long> lengths_;
};

// Binds the values and runs the statement; false when its result changed shape since it
// was prepared (the caller sends the statement as text this once).
bool Execute(MYSQL_STMT* st, const Sql& sql) {
  MysqlParams params(sql);
  if (mysql_stmt_bind_param(st, params.binds()) != 0) StatementFail(st);
  if (mysql_stmt_execute(st) == 0) return true;
  const unsigned err = mysql_stmt_errno(st);
  if (err == CR_NEW_STMT_METADATA || err == kNeedReprepare) return false;
  StatementFail(st);
}

// One result column's buffer: integers and doubles as themselves, the rest as text.
struct OutColumn {
  enum class Kind { kInt, kDouble, kText } kind = Kind::kText;
  long long i = 0;
  double d = 0;
  std::string text;
  unsigned long length = 0;
  my_bool null = 0, error = 0;
};

OutColumn::Kind MysqlKindOf(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return OutColumn::Kind::kInt;
    case MYSQL_TYPE_DOUBLE:
      return OutColumn::Kind::kDouble;
    default:  // a FLOAT as text too: its text is the one a read as text gives
      return OutColumn::Kind::kText;
  }
}

std::vector<entity::Row> StatementRows(MYSQL_STMT* st, const entity::TableDesc* type) {
  std::vector<entity::Row> rows;
  const unsigned n = mysql_stmt_field_count(st);
  if (n == 0) return rows;
  if (mysql_stmt_store_result(st) != 0) StatementFail(st);
  struct FreeResult {
    MYSQL_STMT* st;
    ~FreeResult() { mysql_stmt_free_result(st); }
  } free_result{st};
  const MYSQL_FIELD* fields = mariadb_stmt_fetch_fields(st);
  const MysqlColumns columns(fields, n, type);
  std::vector<OutColumn> out(n);
  std::vector<MYSQL_BIND> binds(n);
  for (unsigned i = 0; i < n; ++i) {
    OutColumn& o = out[i];
    MYSQL_BIND& b = binds[i];
    o.kind = MysqlKindOf(fields[i]);
    b.is_null = &o.null;
    b.error = &o.error;
    b.length = &o.length;
    switch (o.kind) {
      case OutColumn::Kind::kInt:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &o.i;
        b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
        break;
      case OutColumn::Kind::kDouble:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &o.d;
        break;
      case OutColumn::Kind::kText:
        o.text.resize(64);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = o.text.data();
        b.buffer_length = o.text.size();
        break;
    }
  }
  if (mysql_stmt_bind_result(st, binds.data()) != 0) StatementFail(st);
  for (;;) {
    const int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) break;
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) StatementFail(st);
    entity::Row& row = rows.emplace_back();
    for (const int i : columns.order) {
      const OutColumn& o = out[i];
      entity::Value v;
      if (o.null) {
        v = std::monostate{};
      } else if (o.kind == OutColumn::Kind::kInt) {
        if (fields[i].type == MYSQL_TYPE_LONGLONG && (fields[i].flags & UNSIGNED_FLAG)) {
          v = static_cast<uint64_t>(o.i);
        } else {
          v = static_cast<int64_t>(o.i);
        }
      } else if (o.kind == OutColumn::Kind::kDouble) {
        v = values::StoredDouble(o.d);
      } else if (o.length > o.text.size()) {
        // Longer than the buffer: the whole value read again on its own.
        std::string whole(o.length, '\0');
        MYSQL_BIND one{};
        unsigned long got = 0;
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = whole.data();
        one.buffer_length = whole.size();
        one.length = &got;
        if (mysql_stmt_fetch_column(st, &one, i, 0) != 0) StatementFail(st);
        v = MysqlColumn(fields[i], whole.data(), o.length);
      } else {
        v = MysqlColumn(fields[i], o.text.data(), o.length);
      }
      columns.Take(row, i, std::move(v));
    }
  }
  return rows;
}

}  // namespace mysql_detail

using namespace mysql_detail;

int64_t MysqlExec(soci::session& s, StatementCache* statements, const Sql& sql) {
  MYSQL* db = MysqlConn(s);
  auto* cache = static_cast<MysqlStatements*>(statements);
  if (MYSQL_STMT* st = Prepared(db, cache, sql)) {
    if (Execute(st, sql)) {
      if (mysql_stmt_field_count(st) > 0) {
        mysql_stmt_store_result(st);
        mysql_stmt_free_result(st);
      }
      return static_cast<int64_t>(mysql_stmt_affected_rows(st));
    }
    cache->Erase(sql.text);
  }
  return TextExec(db, sql);
}

std::vector<entity::Row> MysqlQuery(soci::session& s, StatementCache* statements, const Sql& sql,
                                    const entity::TableDesc* type) {
  MYSQL* db = MysqlConn(s);
  auto* cache = static_cast<MysqlStatements*>(statements);
  if (MYSQL_STMT* st = Prepared(db, cache, sql)) {
    if (Execute(st, sql)) return StatementRows(st, type);
    cache->Erase(sql.text);
  }
  return TextQuery(db, sql, type);
}

namespace mysql_detail {

const soci::backend_factory& Backend() { return *soci::factory_mysql(); }

std::unique_ptr<StatementCache> NewMysqlCache(std::size_t bound) { return std::make_unique<MysqlStatements>(bound); }

}  // namespace mysql_detail

const Driver& MysqlDriver() {
  static const Driver driver{mysql_detail::Backend, nullptr, mysql_detail::NewMysqlCache, MysqlExec, MysqlQuery};
  return driver;
}

}  // namespace db::native
