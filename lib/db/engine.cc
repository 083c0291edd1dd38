#include "lib/db/engine.h"

#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "lib/db/sql_error.h"
#include "lib/log/logger.h"
#include "lib/format/sprintf.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "lib/util/time_value.h"

namespace db {

namespace engine_detail {

constexpr int64_t kDefaultPoolSize = 16;
constexpr auto kSlowStatement = std::chrono::milliseconds(200);

const soci::backend_factory& Backend(Dialect d) {
  switch (d) {
    case Dialect::kMySQL:
      return *soci::factory_mysql();
    case Dialect::kPostgres:
      return *soci::factory_postgresql();
    case Dialect::kSQLite:
      return *soci::factory_sqlite3();
  }
  return *soci::factory_sqlite3();
}

// Turns a driver failure into SqlError with the database's number or SQLSTATE.
[[noreturn]] void Rethrow(Dialect d) {
  try {
    throw;
  } catch (const SqlError&) {
    throw;
  } catch (const soci::mysql_soci_error& e) {
    throw SqlError(d, e.what(), static_cast<int>(e.err_num_), "");
  } catch (const soci::postgresql_soci_error& e) {
    throw SqlError(d, e.what(), 0, e.sqlstate());
  } catch (const soci::sqlite3_soci_error& e) {
    throw SqlError(d, e.what(), e.result(), "");
  } catch (const soci::soci_error& e) {
    throw SqlError(d, e.what(), 0, "");
  }
}

// Times are stored as local wall-clock time, the form the service's filters compare with.
std::string TimeText(const entity::Time& t) {
  static const util::timex::Layout kLayout("2006-01-02 15:04:05.999999");
  return util::timex::Format(t.In(util::timex::Zone::Local()), kLayout);
}

// Storage for the bound values of one statement; the driver reads them by reference.
struct Bindings {
  std::deque<std::string> texts;
  std::deque<long long> ints;
  std::deque<unsigned long long> uints;
  std::deque<double> doubles;
  std::deque<soci::indicator> indicators;

  void Bind(soci::statement& st, const Param& p) {
    struct Visitor {
      Bindings& b;
      soci::statement& st;
      void operator()(std::monostate) {
        b.texts.emplace_back();
        b.indicators.push_back(soci::i_null);
        st.exchange(soci::use(b.texts.back(), b.indicators.back()));
      }
      void operator()(const std::string& s) { st.exchange(soci::use(b.texts.emplace_back(s))); }
      void operator()(bool v) { st.exchange(soci::use(b.ints.emplace_back(v ? 1 : 0))); }
      void operator()(int64_t v) { st.exchange(soci::use(b.ints.emplace_back(v))); }
      void operator()(uint64_t v) { st.exchange(soci::use(b.uints.emplace_back(v))); }
      void operator()(double v) { st.exchange(soci::use(b.doubles.emplace_back(v))); }
      void operator()(const entity::Time& t) { st.exchange(soci::use(b.texts.emplace_back(TimeText(t)))); }
    };
    std::visit(Visitor{*this, st}, p);
  }
};

entity::Time FromTm(const std::tm& tm) {
  return entity::Time::Date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0,
                            util::timex::Zone::Local());
}

// Reads a time text as written by Bindings or by the databases' date forms.
std::optional<entity::Time> ParseTimeText(const std::string& s) {
  static const util::timex::Layout kLayouts[] = {"2006-01-02 15:04:05.999999999", "2006-01-02T15:04:05.999999999",
                                                 "2006-01-02"};
  for (const auto& l : kLayouts) {
    if (auto t = util::timex::TryParse(l, s, util::timex::Zone::Local())) return t;
  }
  return std::nullopt;
}

// The value of a column as the driver reports it.
entity::Value RawValue(const soci::row& r, std::size_t i) {
  if (r.get_indicator(i) == soci::i_null) return std::monostate{};
  switch (r.get_properties(i).get_data_type()) {
    case soci::dt_string:
    case soci::dt_xml:
    case soci::dt_blob:
      return r.get<std::string>(i);
    case soci::dt_double:
      return r.get<double>(i);
    case soci::dt_integer:
      return static_cast<int64_t>(r.get<int>(i));
    case soci::dt_long_long:
      return static_cast<int64_t>(r.get<long long>(i));
    case soci::dt_unsigned_long_long:
      return static_cast<uint64_t>(r.get<unsigned long long>(i));
    case soci::dt_date:
      return FromTm(r.get<std::tm>(i));
  }
  return std::monostate{};
}

int64_t AsInt(const entity::Value& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* s = std::get_if<std::string>(&v)) {
    try {
      return std::stoll(*s);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// The value converted to the declared type of its column.
entity::Value Typed(entity::Value v, entity::ColumnType type) {
  if (entity::IsNull(v)) return v;
  switch (type) {
    case entity::ColumnType::kBool:
      if (auto* s = std::get_if<std::string>(&v)) return *s == "t" || *s == "true" || *s == "1";
      return AsInt(v) != 0;
    case entity::ColumnType::kInt8:
    case entity::ColumnType::kInt32:
    case entity::ColumnType::kInt64:
      return AsInt(v);
    case entity::ColumnType::kUint64:
      return static_cast<uint64_t>(AsInt(v));
    case entity::ColumnType::kDouble:
      if (auto* d = std::get_if<double>(&v)) return *d;
      if (auto* s = std::get_if<std::string>(&v)) {
        try {
          return std::stod(*s);
        } catch (const std::exception&) {
          return v;
        }
      }
      return static_cast<double>(AsInt(v));
    case entity::ColumnType::kTime:
      if (auto* s = std::get_if<std::string>(&v)) {
        if (auto t = ParseTimeText(*s)) return *t;
      }
      return v;
    case entity::ColumnType::kText:
    case entity::ColumnType::kJson:
    case entity::ColumnType::kBytes:
      if (auto* t = std::get_if<entity::Time>(&v)) {
        return util::timex::Format(*t, util::timex::kDateTimeLayout);
      }
      if (!std::holds_alternative<std::string>(v)) {
        if (auto* d = std::get_if<double>(&v)) return format::FormatFloat(*d);
        return std::to_string(AsInt(v));
      }
      return v;
  }
  return v;
}


// SQLite statements run on the sqlite3 C API of the session's own connection: SOCI's
// SQLite backend turns every fetched value into text and back, which made a page read
// markedly slower than the engine itself, and it types expressions by text. The session,
// pool and transactions stay SOCI's.
namespace sqlite_native {

// SOCI declares the sqlite3 API inside this namespace.
using namespace sqlite_api;

sqlite3* Conn(soci::session& s) { return static_cast<soci::sqlite3_session_backend*>(s.get_backend())->conn_; }

[[noreturn]] void Fail(sqlite3* db) {
  throw SqlError(Dialect::kSQLite, sqlite3_errmsg(db), sqlite3_extended_errcode(db), "");
}

struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

void Prepare(sqlite3* db, const Sql& sql, Statement* out) {
  if (sqlite3_prepare_v2(db, sql.text.c_str(), static_cast<int>(sql.text.size()), &out->st, nullptr) != SQLITE_OK) {
    Fail(db);
  }
  int i = 0;
  for (const auto& p : sql.params) {
    ++i;
    struct Visitor {
      sqlite3_stmt* st;
      int i;
      int operator()(std::monostate) const { return sqlite3_bind_null(st, i); }
      int operator()(const std::string& v) const {
        return sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
      int operator()(bool v) const { return sqlite3_bind_int64(st, i, v ? 1 : 0); }
      int operator()(int64_t v) const { return sqlite3_bind_int64(st, i, v); }
      int operator()(uint64_t v) const { return sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(v)); }
      int operator()(double v) const { return sqlite3_bind_double(st, i, v); }
      int operator()(const entity::Time& t) const { return (*this)(TimeText(t)); }
    };
    if (std::visit(Visitor{out->st, i}, p) != SQLITE_OK) Fail(db);
  }
}

int64_t Exec(soci::session& s, const Sql& sql) {
  sqlite3* db = Conn(s);
  Statement st;
  Prepare(db, sql, &st);
  int rc;
  while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail(db);
  return sqlite3_changes(db);
}

entity::Value Column(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(st, i);
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_BLOB:
      return std::string(static_cast<const char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i));
    default:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
  }
}

std::vector<entity::Row> Query(soci::session& s, const Sql& sql, const entity::TableDesc* type) {
  sqlite3* db = Conn(s);
  Statement st;
  Prepare(db, sql, &st);
  const int n = sqlite3_column_count(st.st);
  std::vector<std::string> names(n);
  std::vector<const entity::Column*> columns(n, nullptr);
  for (int i = 0; i < n; ++i) {
    names[i] = sqlite3_column_name(st.st, i);
    if (type) columns[i] = type->FindColumn(names[i]);
  }
  std::vector<entity::Row> rows;
  int rc;
  while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
    entity::Row row;
    for (int i = 0; i < n; ++i) {
      if (type && columns[i] == nullptr) continue;  // the record type has no field for it
      entity::Value v = Column(st.st, i);
      if (columns[i]) v = Typed(std::move(v), columns[i]->type);
      row.values.emplace_hint(row.values.end(), names[i], std::move(v));
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) Fail(db);
  return rows;
}

}  // namespace sqlite_native

// MySQL statements run on the client library of the session's own connection. SOCI's
// MySQL backend writes the values into the text itself and looks for ":name" marks
// everywhere, quoted identifiers included, so a column named "a:b" took a value's place.
// Here the "?" marks outside quoted text become literals escaped by the connection
// (mysql_real_escape_string, in the connection's character set).
namespace mysql_native {

MYSQL* Conn(soci::session& s) { return static_cast<soci::mysql_session_backend*>(s.get_backend())->conn_; }

[[noreturn]] void Fail(MYSQL* db) {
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
    void operator()(const entity::Time& t) const { (*this)(TimeText(t)); }
  };
  std::visit(Visitor{db, out}, p);
}

std::string Render(MYSQL* db, const Sql& sql) {
  std::string out;
  out.reserve(sql.text.size() + 16 * sql.params.size());
  char quote = 0;
  size_t next = 0;
  for (char c : sql.text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      out.push_back(c);
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out.push_back(c);
    } else if (c == '?' && next < sql.params.size()) {
      AppendLiteral(db, out, sql.params[next++]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void Run(MYSQL* db, const Sql& sql) {
  const std::string text = Render(db, sql);
  if (mysql_real_query(db, text.data(), text.size()) != 0) Fail(db);
}

int64_t Exec(soci::session& s, const Sql& sql) {
  MYSQL* db = Conn(s);
  Run(db, sql);
  if (mysql_field_count(db) > 0) mysql_free_result(mysql_store_result(db));
  return static_cast<int64_t>(mysql_affected_rows(db));
}

entity::Value Column(const MYSQL_FIELD& f, const char* data, unsigned long size) {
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
      return std::strtod(data, nullptr);
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      if (auto t = ParseTimeText(text)) return *t;
      return text;
    default:
      return text;
  }
}

std::vector<entity::Row> Query(soci::session& s, const Sql& sql, const entity::TableDesc* type) {
  MYSQL* db = Conn(s);
  Run(db, sql);
  std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> res(mysql_store_result(db), mysql_free_result);
  std::vector<entity::Row> rows;
  if (!res) {
    if (mysql_field_count(db) > 0) Fail(db);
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
      entity::Value v = Column(fields[i], row[i], lengths[i]);
      if (columns[i]) v = Typed(std::move(v), columns[i]->type);
      out.values.emplace_hint(out.values.end(), fields[i].name, std::move(v));
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

}  // namespace mysql_native

// Runs statements on one session; the SQL log follows the engine's level.
class SessionRunner {
 public:
  SessionRunner(Dialect d, int log_level) : dialect_(d), log_level_(log_level) {}
  Dialect dialect() const { return dialect_; }

  int64_t Exec(soci::session& s, const Sql& sql) {
    if (dialect_ == Dialect::kSQLite) return Run(sql, [&] { return sqlite_native::Exec(s, sql); });
    if (dialect_ == Dialect::kMySQL) return Run(sql, [&] { return mysql_native::Exec(s, sql); });
    return Run(sql, [&] {
      soci::statement st(s);
      Bindings b;
      Prepare(st, b, sql);
      st.define_and_bind();
      st.execute(true);
      return static_cast<int64_t>(st.get_affected_rows());
    });
  }

  std::vector<entity::Row> Query(soci::session& s, const Sql& sql, const entity::TableDesc* type) {
    if (dialect_ == Dialect::kSQLite) return Run(sql, [&] { return sqlite_native::Query(s, sql, type); });
    if (dialect_ == Dialect::kMySQL) return Run(sql, [&] { return mysql_native::Query(s, sql, type); });
    return Run(sql, [&] {
      std::vector<entity::Row> rows;
      soci::row r;
      soci::statement st(s);
      Bindings b;
      st.exchange(soci::into(r));
      Prepare(st, b, sql);
      st.define_and_bind();
      for (bool got = st.execute(true); got; got = st.fetch()) {
        entity::Row row;
        for (std::size_t i = 0; i < r.size(); ++i) {
          const std::string& name = r.get_properties(i).get_name();
          entity::Value v = RawValue(r, i);
          if (type != nullptr) {
            const entity::Column* c = type->FindColumn(name);
            if (c == nullptr) continue;  // the record type has no field for it
            v = Typed(std::move(v), c->type);
          }
          row.values[name] = std::move(v);
        }
        rows.push_back(std::move(row));
      }
      return rows;
    });
  }

 private:
  void Prepare(soci::statement& st, Bindings& b, const Sql& sql) {
    for (const auto& p : sql.params) b.Bind(st, p);
    st.alloc();
    st.prepare(DriverText(sql.text, dialect_));
  }

  template <class F>
  auto Run(const Sql& sql, F&& f) -> decltype(f()) {
    const auto start = std::chrono::steady_clock::now();
    try {
      auto result = f();
      const auto took = std::chrono::steady_clock::now() - start;
      if (log_level_ >= 4) {
        logger::Infof("[%.3fms] %s", Millis(took), sql.text);
      } else if (log_level_ >= 3 && took > kSlowStatement) {
        logger::Warnf("SLOW SQL >= %dms [%.3fms] %s", kSlowStatement.count(), Millis(took), sql.text);
      }
      return result;
    } catch (...) {
      if (log_level_ >= 2) {
        logger::Errorf("%s [%.3fms] %s", ErrorText(), Millis(std::chrono::steady_clock::now() - start), sql.text);
      }
      Rethrow(dialect_);
    }
  }

  static double Millis(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  }
  static std::string ErrorText() {
    try {
      throw;
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "unknown error";
    }
  }

  Dialect dialect_;
  int log_level_;
};

class SociEngine;

// A connection taken from the pool for as long as the lease lives.
class Lease {
 public:
  Lease(SociEngine& engine);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  soci::session& session() { return *session_; }

 private:
  SociEngine& engine_;
  std::size_t pos_;
  soci::session* session_;
};

class HeldExecutor : public Executor {
 public:
  HeldExecutor(SociEngine& engine, SessionRunner& runner) : lease_(engine), runner_(runner) {}
  Dialect dialect() const override;
  int64_t Exec(const Sql& sql) override { return runner_.Exec(lease_.session(), sql); }
  std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type) override {
    return runner_.Query(lease_.session(), sql, type);
  }
  int64_t QueryInt(const Sql& sql) override {
    auto rows = Query(sql, nullptr);
    if (rows.empty() || rows.front().values.empty()) return 0;
    return AsInt(rows.front().values.begin()->second);
  }
  int64_t LastInsertId() override;

 protected:
  Lease lease_;
  SessionRunner& runner_;
};

class SociTransaction : public Transaction {
 public:
  SociTransaction(SociEngine& engine, SessionRunner& runner) : held_(engine, runner) {
    // SQLite takes the write lock at once, so a reading transaction that writes later
    // cannot fail to upgrade its lock.
    held_.Exec(Sql{held_.dialect() == Dialect::kSQLite ? "BEGIN IMMEDIATE" : "BEGIN", {}});
    open_ = true;
  }
  ~SociTransaction() override {
    if (!open_) return;
    try {
      Rollback();
    } catch (const std::exception& e) {
      logger::Errorf("rollback failed: %s", e.what());
    }
  }
  Dialect dialect() const override { return held_.dialect(); }
  int64_t Exec(const Sql& sql) override { return held_.Exec(sql); }
  std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type) override {
    return held_.Query(sql, type);
  }
  int64_t QueryInt(const Sql& sql) override { return held_.QueryInt(sql); }
  int64_t LastInsertId() override { return held_.LastInsertId(); }
  void Commit() override {
    open_ = false;
    try {
      held_.Exec(Sql{"COMMIT", {}});
    } catch (...) {
      try {
        held_.Exec(Sql{"ROLLBACK", {}});
      } catch (const std::exception&) {
      }
      throw;
    }
  }
  void Rollback() override {
    open_ = false;
    held_.Exec(Sql{"ROLLBACK", {}});
  }

 private:
  HeldExecutor held_;
  bool open_ = false;
};

class PooledExecutor : public Executor {
 public:
  PooledExecutor(SociEngine& engine, SessionRunner& runner) : engine_(engine), runner_(runner) {}
  Dialect dialect() const override;
  int64_t Exec(const Sql& sql) override {
    Lease l(engine_);
    return runner_.Exec(l.session(), sql);
  }
  std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type) override {
    Lease l(engine_);
    return runner_.Query(l.session(), sql, type);
  }
  int64_t QueryInt(const Sql& sql) override {
    HeldExecutor h(engine_, runner_);
    return h.QueryInt(sql);
  }
  int64_t LastInsertId() override { return 0; }  // no connection outlives a statement here

 private:
  SociEngine& engine_;
  SessionRunner& runner_;
};

class SociEngine : public Engine {
 public:
  explicit SociEngine(const EngineOptions& o)
      : options_(o),
        size_(o.max_open > 0 ? static_cast<std::size_t>(o.max_open) : kDefaultPoolSize),
        pool_(size_),
        opened_(size_),
        runner_(o.dialect, o.log_level),
        pooled_(*this, runner_) {}

  ~SociEngine() override { Close(); }

  Dialect dialect() const override { return options_.dialect; }
  Executor& Pooled() override { return pooled_; }
  std::unique_ptr<Executor> Hold() override { return std::make_unique<HeldExecutor>(*this, runner_); }
  std::unique_ptr<Transaction> Begin() override {
    try {
      return std::make_unique<SociTransaction>(*this, runner_);
    } catch (...) {
      Rethrow(options_.dialect);
    }
  }

  // Closes the idle connections now; a connection in use closes when it is given back.
  void Close() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    std::vector<std::size_t> taken;
    std::size_t pos = 0;
    while (taken.size() < size_ && pool_.try_lease(pos, 0)) {
      taken.push_back(pos);
      try {
        if (pool_.at(pos).is_connected()) pool_.at(pos).close();
      } catch (const std::exception& e) {
        logger::Errorf("gormdb db close error: %s", e.what());
      }
    }
    for (std::size_t p : taken) pool_.give_back(p);
  }

  // Takes a connection, opening it (or renewing it past its lifetime) as needed.
  std::size_t Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) throw SqlError(options_.dialect, "sql: database is closed", 0, "");
    }
    std::size_t pos = pool_.lease();
    soci::session& s = pool_.at(pos);
    try {
      bool connected = s.is_connected();
      if (connected) {
        std::lock_guard<std::mutex> lock(mu_);
        --idle_;
      }
      if (connected && options_.max_lifetime.count() > 0 &&
          std::chrono::steady_clock::now() - opened_[pos] > options_.max_lifetime) {
        s.close();
        connected = false;
      }
      if (!connected) {
        s.open(Backend(options_.dialect), options_.connect);
        opened_[pos] = std::chrono::steady_clock::now();
        for (const char* init : InitStatements()) s << init;
        if (options_.dialect == Dialect::kSQLite) StrictIdentifiers(s);
      }
    } catch (...) {
      pool_.give_back(pos);
      Rethrow(options_.dialect);
    }
    return pos;
  }

  void GiveBack(std::size_t pos) {
    soci::session& s = pool_.at(pos);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (s.is_connected()) {
        if (!closed_ && idle_ < options_.max_idle) {
          ++idle_;
        } else {
          try {
            s.close();
          } catch (const std::exception&) {
          }
        }
      }
    }
    pool_.give_back(pos);
  }

  soci::session& At(std::size_t pos) { return pool_.at(pos); }
  SessionRunner& runner() { return runner_; }

 private:
  // SQLite reads a double-quoted name that is no column as a text literal, so a
  // misspelt column would compare with its own name instead of failing; switch that off.
  static void StrictIdentifiers(soci::session& s) {
    auto* backend = static_cast<soci::sqlite3_session_backend*>(s.get_backend());
    sqlite3_db_config(backend->conn_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(backend->conn_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  }

  std::vector<const char*> InitStatements() const {
    switch (options_.dialect) {
      case Dialect::kPostgres:
        return {"SET client_min_messages TO warning"};
      case Dialect::kSQLite:
        return {"PRAGMA busy_timeout = 10000", "PRAGMA journal_mode = WAL"};
      case Dialect::kMySQL:
        return {"SET NAMES utf8mb4"};
    }
    return {};
  }

  EngineOptions options_;
  std::size_t size_;
  soci::connection_pool pool_;
  std::vector<std::chrono::steady_clock::time_point> opened_;
  std::mutex mu_;
  int64_t idle_ = 0;
  bool closed_ = false;
  SessionRunner runner_;
  PooledExecutor pooled_;
};

Lease::Lease(SociEngine& engine) : engine_(engine), pos_(engine.Acquire()), session_(&engine.At(pos_)) {}
Lease::~Lease() { engine_.GiveBack(pos_); }

Dialect HeldExecutor::dialect() const { return runner_.dialect(); }

int64_t HeldExecutor::LastInsertId() {
  switch (dialect()) {
    case Dialect::kMySQL:
      return QueryInt(Sql{"SELECT LAST_INSERT_ID()", {}});
    case Dialect::kSQLite:
      return QueryInt(Sql{"SELECT last_insert_rowid()", {}});
    case Dialect::kPostgres:
      return QueryInt(Sql{"SELECT lastval()", {}});
  }
  return 0;
}
Dialect PooledExecutor::dialect() const { return runner_.dialect(); }

}  // namespace engine_detail

std::string DriverText(const std::string& text, Dialect d) {
  if (d == Dialect::kSQLite) return text;
  std::string out;
  out.reserve(text.size() + 16);
  char quote = 0;
  int n = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens: same result
      out.push_back(c);
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out.push_back(c);
    } else if (c == '?') {
      out += ":p" + std::to_string(++n);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::shared_ptr<Engine> Engine::Open(const EngineOptions& options) {
  auto engine = std::make_shared<engine_detail::SociEngine>(options);
  engine->Pooled().QueryInt(Sql{"SELECT 1", {}});
  return engine;
}

}  // namespace db
