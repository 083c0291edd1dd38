#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <unordered_map>

#include "lib/db/native.h"
#include "lib/db/engine.h"
#include "lib/db/sql.h"
#include "lib/db/sql_error.h"
#include "lib/db/values.h"
#include "lib/format/sprintf.h"
#include "lib/util/time_value.h"

// PostgreSQL statements run on libpq of the session's own connection. A statement seen
// for the first time goes to the server with its values in one round trip; one that
// repeats is prepared under a name of the connection and run by that name from then on,
// so the server parses and plans it once. PgValues go and come as text, typed as the
// session's SOCI backend typed them before (by the column's type, or its category).
namespace db::native {

namespace postgres_detail {

PGconn* PgConn(soci::session& s) { return static_cast<soci::postgresql_session_backend*>(s.get_backend())->conn_; }

using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

// A statement prepared on the connection, and the runs it had by that name (counted for
// statements of a list only, which are prepared afresh after a few).
struct PgStatement {
  std::string name;
  int runs = 0;
};

// The statements prepared on one connection under the names "core_s<n>", and the texts
// seen once. The connection is the one of the last run; a reopened session empties the
// cache before it closes (SociEngine::CloseSession), so the pointer never outlives it.
class PgStatements : public LruStatements<PgStatement> {
 public:
  explicit PgStatements(std::size_t bound) : LruStatements(bound), seen(bound) {}

  // Frees the statements on the server as well, in one statement.
  void Clear() override {
    if (conn != nullptr && size() > 0) PgResult(PQexec(conn, "DEALLOCATE ALL"), PQclear);
    LruStatements::Clear();
    conn = nullptr;
  }

  std::string NextName() { return "core_s" + std::to_string(++named_); }

  PGconn* conn = nullptr;
  SeenOnce seen;
  std::unordered_map<Oid, char> categories;  // pg_type.typcategory of types outside the fixed list

 protected:
  void Dropped(PgStatement& statement) override {
    if (conn != nullptr) PgResult(PQexec(conn, ("DEALLOCATE " + statement.name).c_str()), PQclear);
  }

 private:
  uint64_t named_ = 0;  // names are never reused, so a name whose freeing failed stays unique
};

[[noreturn]] void PgFail(PGconn* conn, const PGresult* res) {
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  const char* message = res != nullptr ? PQresultErrorMessage(res) : "";
  if (message == nullptr || *message == '\0') message = PQerrorMessage(conn);
  throw SqlError(Dialect::kPostgres, std::string("Cannot execute query. ") + message, 0, state ? state : "");
}

bool Succeeded(const PGresult* res) {
  if (res == nullptr) return false;
  const ExecStatusType st = PQresultStatus(res);
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
}

// The values as libpq takes them: text, or null. A text value goes as it is held in the
// statement (which outlives the call); the others as their text form.
struct PgValues {
  std::vector<std::string> texts;
  std::vector<const char*> pointers;

  explicit PgValues(const Sql& sql) {
    texts.resize(sql.params.size());
    pointers.resize(sql.params.size(), nullptr);
    for (std::size_t i = 0; i < sql.params.size(); ++i) {
      struct Text {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(bool v) const { return v ? "1" : "0"; }
        std::string operator()(int64_t v) const { return std::to_string(v); }
        std::string operator()(uint64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return format::FormatFloat(v); }
        std::string operator()(const entity::Time& t) const { return values::TimeText(t); }
      };
      const entity::Value& p = sql.params[i];
      if (std::holds_alternative<std::monostate>(p)) continue;
      if (const auto* text = std::get_if<std::string>(&p)) {
        pointers[i] = text->c_str();
        continue;
      }
      texts[i] = std::visit(Text{}, p);
      pointers[i] = texts[i].c_str();  // texts is not resized again
    }
  }
  int count() const { return static_cast<int>(pointers.size()); }
};

bool IsResultShapeChanged(const PGresult* res) {
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr && std::string_view(state) == "0A000";
}

// A statement with more values than this holds a list (the ids of a batch, the rows of an
// INSERT). The server plans a prepared statement for its values at its first five runs and
// may then keep one plan for any values, which for a long list of ids can be several times
// slower; so such a statement is prepared afresh after five runs. Sending it unprepared
// would cost more: parsing a list of a thousand values takes longer than planning it.
constexpr std::size_t kListValues = 100;
constexpr int kPlannedForTheirValues = 5;

// Runs the statement: by its name when it was prepared before, prepared now when it
// repeats, else sent once with its values. A cached statement whose result no longer has
// the shape it was prepared with (a column added by another process) is prepared again
// and run once more, outside a transaction (inside one the failure has ended it).
PgResult RunStatement(PGconn* conn, PgStatements* cache, const Sql& sql) {
  // The numbered form of the text, made only when it goes to the server: a statement run by
  // its prepared name needs none.
  std::string numbered;
  const auto text = [&]() -> const std::string& {
    if (numbered.empty()) numbered = DriverText(sql.text, Dialect::kPostgres);
    return numbered;
  };
  const PgValues values(sql);
  const bool keep = cache != nullptr && !IsSchemaChange(sql.text) && !IsSessionControl(sql.text);
  const bool list = sql.params.size() > kListValues;
  if (cache != nullptr) cache->conn = conn;
  bool prepare_now = false;  // the cached statement was dropped (for its old shape, or its runs)
  for (int attempt = 0;; ++attempt) {
    const bool idle = PQtransactionStatus(conn) == PQTRANS_IDLE;
    PgStatement* kept = keep ? cache->Find(sql.text) : nullptr;
    if (kept != nullptr && list && kept->runs == kPlannedForTheirValues) {
      cache->Erase(sql.text);
      kept = nullptr;
      prepare_now = true;
    }
    if (kept == nullptr && keep && (prepare_now || cache->seen.Repeats(sql.text))) {
      const std::string fresh = cache->NextName();
      PgResult prepared(PQprepare(conn, fresh.c_str(), text().c_str(), values.count(), nullptr), PQclear);
      if (!Succeeded(prepared.get())) PgFail(conn, prepared.get());
      kept = cache->Insert(sql.text, PgStatement{fresh});
      if (kept == nullptr) {  // a bound of 0 keeps nothing
        PgResult res(PQexecPrepared(conn, fresh.c_str(), values.count(), values.pointers.data(), nullptr, nullptr, 0),
                   PQclear);
        PgResult(PQexec(conn, ("DEALLOCATE " + fresh).c_str()), PQclear);
        if (!Succeeded(res.get())) PgFail(conn, res.get());
        return res;
      }
    }
    if (kept != nullptr && list) ++kept->runs;
    // A statement without values sent once may hold several (as a schema's DDL may).
    PgResult res(kept != nullptr     ? PQexecPrepared(conn, kept->name.c_str(), values.count(),
                                                    values.pointers.data(), nullptr, nullptr, 0)
               : values.count() == 0 ? PQexec(conn, text().c_str())
                                     : PQexecParams(conn, text().c_str(), values.count(), nullptr,
                                                    values.pointers.data(), nullptr, nullptr, 0),
               PQclear);
    if (Succeeded(res.get())) return res;
    if (kept != nullptr && attempt == 0 && idle && IsResultShapeChanged(res.get())) {
      cache->Erase(sql.text);
      prepare_now = true;
      continue;
    }
    PgFail(conn, res.get());
  }
}

// The category of a type outside the fixed list, read once per connection.
char Category(PGconn* conn, PgStatements* cache, Oid type) {
  if (cache != nullptr) {
    if (auto it = cache->categories.find(type); it != cache->categories.end()) return it->second;
  }
  const std::string q = "SELECT typcategory FROM pg_type WHERE oid=" + std::to_string(type);
  PgResult res(PQexec(conn, q.c_str()), PQclear);
  const char category = PQresultStatus(res.get()) == PGRES_TUPLES_OK && PQntuples(res.get()) == 1
                            ? *PQgetvalue(res.get(), 0, 0)
                            : 'S';
  if (cache != nullptr) cache->categories.emplace(type, category);
  return category;
}

enum class PgKind { kText, kTime, kDouble, kInt };

PgKind PgKindOf(PGconn* conn, PgStatements* cache, Oid type) {
  switch (type) {
    case 25: case 1043: case 2275: case 18: case 19: case 1042: case 142: case 114: case 17: case 2950:
      return PgKind::kText;
    case 702: case 703: case 1082: case 1083: case 1114: case 1184: case 1266:
      return PgKind::kTime;
    case 700: case 701: case 1700:
      return PgKind::kDouble;
    case 16: case 21: case 23: case 26: case 20:
      return PgKind::kInt;
    default:
      break;
  }
  switch (Category(conn, cache, type)) {
    case 'D':
      return PgKind::kTime;
    case 'N':
      return PgKind::kDouble;
    default:
      return PgKind::kText;
  }
}

// A date, a time of day or both, as numbers apart; the fraction and the zone are left out
// and the value read as local time.
entity::Time ParseTime(const char* text) {
  const char* p = text;
  char* end = nullptr;
  auto next = [&] {
    const long v = std::strtol(p, &end, 10);
    p = *end != '\0' ? end + 1 : end;
    return static_cast<int>(v);
  };
  const int a = next();
  const char separator = *end;
  const int b = next();
  const int c = next();
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (*end == ' ') {
    year = a, month = b, day = c;
    hour = next(), minute = next(), second = next();
  } else if (separator == '-') {
    year = a, month = b, day = c;
  } else {
    hour = a, minute = b, second = c;
  }
  return entity::Time::Date(year, month, day, hour, minute, second, 0, util::timex::Zone::Local());
}

entity::Value PgColumn(PgKind kind, const char* text, int size) {
  switch (kind) {
    case PgKind::kInt:
      if (text[0] == 't' && text[1] == '\0') return int64_t{1};
      if (text[0] == 'f' && text[1] == '\0') return int64_t{0};
      return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
    case PgKind::kDouble:
      return values::StoredDouble(std::strtod(text, nullptr));
    case PgKind::kTime:
      return ParseTime(text);
    case PgKind::kText:
      break;
  }
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace postgres_detail

using namespace postgres_detail;

int64_t PostgresExec(soci::session& s, StatementCache* cache, const Sql& sql) {
  PgResult res = RunStatement(PgConn(s), static_cast<PgStatements*>(cache), sql);
  const char* affected = PQcmdTuples(res.get());
  return affected != nullptr && *affected != '\0' ? std::strtoll(affected, nullptr, 10) : 0;
}

std::vector<entity::Row> PostgresQuery(soci::session& s, StatementCache* statements, const Sql& sql,
                                       const entity::TableDesc* type) {
  PGconn* conn = PgConn(s);
  auto* cache = static_cast<PgStatements*>(statements);
  PgResult res = RunStatement(conn, cache, sql);
  const int n = PQnfields(res.get());
  std::vector<std::string> names(n);
  std::vector<const entity::Column*> columns(n, nullptr);
  std::vector<PgKind> kinds(n);
  std::vector<bool> kept(n, true);
  for (int i = 0; i < n; ++i) {
    names[i] = PQfname(res.get(), i);
    if (type) columns[i] = type->FindColumn(names[i]);
    kept[i] = !type || columns[i] != nullptr;  // else the record type has no field for it
    kinds[i] = !kept[i] ? PgKind::kText : PgKindOf(conn, cache, PQftype(res.get(), i));
  }
  const std::vector<int> order = values::RowOrder(names, kept, true);
  const int count = PQntuples(res.get());
  std::vector<entity::Row> rows(count);
  for (int r = 0; r < count; ++r) {
    auto& row = rows[r].values;
    for (const int i : order) {
      entity::Value v = PQgetisnull(res.get(), r, i)
                            ? entity::Value{std::monostate{}}
                            : PgColumn(kinds[i], PQgetvalue(res.get(), r, i), PQgetlength(res.get(), r, i));
      if (columns[i]) {
        v = values::Typed(std::move(v), columns[i]->type);
        if (columns[i]->type == entity::ColumnType::kBytes) v = values::FromPostgresBytes(std::move(v));
      }
      row.emplace_hint(row.end(), names[i], std::move(v));
    }
  }
  return rows;
}

// The statements in one round trip (libpq's pipeline mode): each by its prepared name
// where the connection holds it, else with its values as an unnamed statement, then one
// sync. Every answer is read in order; the first refusal is thrown once all are read (the
// server skipped the statements after it). Outside a transaction the server runs the
// pipeline as one implicit transaction, so a refusal undoes the statements before it too.
// The connection blocks while it sends: a batch is a few statements of one write, whose
// answers fit the socket's buffers, so the server never waits on us to read.
std::vector<int64_t> PostgresExecBatch(soci::session& s, StatementCache* statements, std::span<const Sql> batch) {
  PGconn* conn = PgConn(s);
  auto* cache = static_cast<PgStatements*>(statements);
  if (cache != nullptr) cache->conn = conn;
  if (PQenterPipelineMode(conn) != 1) PgFail(conn, nullptr);
  struct Leave {
    PGconn* conn;
    ~Leave() { PQexitPipelineMode(conn); }
  } leave{conn};
  std::vector<const std::string*> by_name(batch.size(), nullptr);  // the texts sent by a prepared name
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Sql& sql = batch[i];
    const PgValues values(sql);
    const bool keep = cache != nullptr && !IsSchemaChange(sql.text) && !IsSessionControl(sql.text);
    PgStatement* kept = keep ? cache->Find(sql.text) : nullptr;
    if (kept != nullptr && sql.params.size() > kListValues) kept = nullptr;  // planned for its values
    const int sent = kept != nullptr ? PQsendQueryPrepared(conn, kept->name.c_str(), values.count(),
                                                           values.pointers.data(), nullptr, nullptr, 0)
                                     : PQsendQueryParams(conn, DriverText(sql.text, Dialect::kPostgres).c_str(),
                                                         values.count(), nullptr, values.pointers.data(), nullptr,
                                                         nullptr, 0);
    if (sent != 1) PgFail(conn, nullptr);  // the connection is gone: nothing more to read
    if (kept != nullptr) by_name[i] = &sql.text;
  }
  if (PQpipelineSync(conn) != 1) PgFail(conn, nullptr);

  std::vector<int64_t> counts(batch.size(), 0);
  PgResult failed(nullptr, PQclear);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PgResult res(PQgetResult(conn), PQclear);
    while (PGresult* more = PQgetResult(conn)) PQclear(more);  // the end of this statement's answers
    if (Succeeded(res.get())) {
      const char* affected = PQcmdTuples(res.get());
      counts[i] = affected != nullptr && *affected != '\0' ? std::strtoll(affected, nullptr, 10) : 0;
      continue;
    }
    if (res != nullptr && PQresultStatus(res.get()) == PGRES_PIPELINE_ABORTED) continue;
    // A statement prepared for a shape its table no longer has is prepared afresh next time.
    if (by_name[i] != nullptr && IsResultShapeChanged(res.get())) cache->Erase(*by_name[i]);
    if (failed == nullptr) failed = res == nullptr ? PgResult(PQmakeEmptyPGresult(conn, PGRES_FATAL_ERROR), PQclear)
                                                   : std::move(res);
  }
  // The sync's own answer.
  while (PGresult* sync = PQgetResult(conn)) {
    const bool done = PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    if (done) break;
  }
  if (failed != nullptr) PgFail(conn, failed.get());
  return counts;
}

namespace postgres_detail {

const soci::backend_factory& Backend() { return *soci::factory_postgresql(); }

std::unique_ptr<StatementCache> NewPgCache(std::size_t bound) { return std::make_unique<PgStatements>(bound); }

}  // namespace postgres_detail

const Driver& PostgresDriver() {
  static const Driver driver{postgres_detail::Backend, nullptr, postgres_detail::NewPgCache, PostgresExec,
                             PostgresQuery, nullptr, nullptr, PostgresExecBatch};
  return driver;
}

}  // namespace db::native
