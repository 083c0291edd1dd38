/*
 * Builds an engine client from the settings and carries out its schema work: creating, widening
 * and dropping projects and tables. NewClient picks the engine's entry by the settings' type,
 * opens the engine and hands it to a ClientImpl. Schema changes pass through OneCommit, which
 * tries them on one transaction where DDL allows it and otherwise runs them step by step, each
 * step checking what already exists. Failures are sorted by Classified, and CheckErrAndCreate
 * creates or widens what was missing.
 */
#include "lib/db/client.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "lib/db/client_impl.h"
#include "lib/db/ddl.h"
#include "lib/db/error_class.h"
#include "lib/db/rules.h"
#include "lib/db/sql_error.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace db {

namespace client_detail {

// A value of a driver connection string, quoted when it holds spaces or quotes.
std::string ConnValue(std::string_view v) {
  // An empty value is quoted too, so that its key still has a value: it becomes ''. A space, quote
  // or backslash also forces quotes, inside which quotes and backslashes get a backslash: p'w
  // turns into 'p\'w'.
  if (!v.empty() && v.find_first_of(" '\\") == std::string_view::npos) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// The charset of the MySQL parameters ("charset=utf8mb4&parseTime=True"), utf8mb4 by default.
std::string MySQLCharset(std::string_view params) {
  // Walks the pairs between "&" marks and keeps the first name of a charset list. In
  // "parseTime=True&charset=utf8mb4,utf8" the first pair ends at 14, the next starts at 15, and
  // its value is cut at the comma to utf8mb4. Empty parameters make one pass over an empty pair
  // and fall to the default.
  for (size_t start = 0; start <= params.size();) {
    size_t end = params.find('&', start);
    std::string_view kv = params.substr(start, end == std::string_view::npos ? end : end - start);
    if (kv.rfind("charset=", 0) == 0) {
      std::string_view v = kv.substr(8);
      return std::string(v.substr(0, v.find(',')));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "utf8mb4";
}

}  // namespace client_detail

// Only the charset is taken from s.parameters; its other pairs do not reach the connection text.
std::string DSN(const settings::MySQL& s) {
  using client_detail::ConnValue;
  return "host=" + ConnValue(s.host) + " port=" + std::to_string(s.port) + " user=" + ConnValue(s.user) +
         " password=" + ConnValue(s.password) + " db=" + ConnValue(s.db_name) +
         " charset=" + ConnValue(client_detail::MySQLCharset(s.parameters));
}

std::string DSN(const settings::Postgres& s) {
  using client_detail::ConnValue;
  std::string out = "host=" + ConnValue(s.host) + " port=" + std::to_string(s.port) + " user=" + ConnValue(s.user) +
                    " dbname=" + ConnValue(s.db_name);
  // Password and sslmode are left out altogether when empty, since ConnValue would write them as
  // an explicit ''.
  if (!s.password.empty()) out += " password=" + ConnValue(s.password);
  if (!s.ssl_mode.empty()) out += " sslmode=" + ConnValue(s.ssl_mode);
  return out;
}

std::string DSN(const settings::Sqlite3& s) { return "db=" + client_detail::ConnValue(s.path) + " timeout=10"; }

namespace client_detail {

std::string SqliteConnect(const settings::Gorm& s) {
  std::error_code ec;  // a folder that cannot be made shows when the file opens
  // SQLite creates a missing file but not its folder, so the folder is made first. A bare file
  // name has an empty parent and needs none.
  auto parent = std::filesystem::path(s.sqlite3.path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  return DSN(s.sqlite3);
}

// The engines by the settings' DBType, each with its connection text.
struct EngineType {
  std::string_view db_type;
  const Rules& (*rules)();
  // A function rather than a ready text, so that it runs for the chosen engine only: SqliteConnect
  // creates a folder as it runs.
  std::string (*connect)(const settings::Gorm& s);
};

const EngineType kEngineTypes[] = {
    {"mysql", MySQLRules, [](const settings::Gorm& s) { return DSN(s.mysql); }},
    {"postgres", PostgresRules, [](const settings::Gorm& s) { return DSN(s.postgres); }},
    {"sqlite3", SQLiteRules, SqliteConnect},
};

}  // namespace client_detail

// Throws when the type matches no entry exactly (letter case counts) or when the engine does not
// open; a client is returned only over an opened engine.
std::shared_ptr<Client> NewClient(const settings::Gorm& settings) {
  const client_detail::EngineType* type = nullptr;
  for (const auto& t : client_detail::kEngineTypes) {
    if (t.db_type == settings.db_type) type = &t;
  }
  if (type == nullptr) throw errors::New("unknown db");
  EngineOptions o;
  o.dialect = type->rules().dialect();
  o.connect = type->connect(settings);
  o.max_open = settings.max_open_conns;
  o.max_idle = settings.max_idle_conns;
  o.max_lifetime = std::chrono::seconds(settings.max_lifetime);
  // debug wins over log_level, and an unset level (0) means 3: debug with level 1 gives 4, no
  // debug with level 1 gives 1.
  o.log_level = settings.debug ? 4 : settings.log_level == 0 ? 3 : static_cast<int>(settings.log_level);
  std::shared_ptr<Engine> engine;
  try {
    engine = Engine::Open(o);
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("gormdb db ping err: %+v", e));
  }
  return std::make_shared<detail::ClientImpl>(std::move(engine),
                                              settings.query_max_length > 0 ? settings.query_max_length : 1000);
}

std::string SimpleClient::GetTableName(std::string_view project, std::string_view table) const {
  return RulesOf(dialect()).TableName(project, table);
}

std::string SimpleClient::QuotedTable(std::string_view project, std::string_view table) const {
  return RulesOf(dialect()).QuotedTable(project, table);
}

std::exception_ptr SimpleClient::CheckErr(std::string_view db_name, std::exception_ptr err) const {
  return Classify(std::move(err));
}

namespace detail {

// The first check that matches decides, so an error that two of them would accept counts as the
// earlier kind.
Failure Classified(const std::exception_ptr& err) {
  if (CheckDBErr(err)) return Failure::kMissingDB;
  if (CheckTableErr(err)) return Failure::kMissingTable;
  if (CheckColumnErr(err)) return Failure::kUnknownColumn;
  if (CheckCacheErr(err)) return Failure::kCachePlan;
  return Failure::kOther;
}

// Exec, Query and QueryInt pass failures through AsDatabaseError, so their callers catch
// ResponseError. Code that must see the SqlError itself, such as Migrate, calls an Executor
// directly.
int64_t ClientImpl::Exec(const Sql& sql) {
  return AsDatabaseError([&] { return exec().Exec(sql); });
}

std::vector<entity::Row> ClientImpl::Query(const Sql& sql, const entity::TableDesc* type) {
  return AsDatabaseError([&] { return exec().Query(sql, type); });
}

int64_t ClientImpl::QueryInt(const Sql& sql) {
  return AsDatabaseError([&] { return exec().QueryInt(sql); });
}

// DropTable and DropColumn get their check of the project name from here; a method that calls
// rules_.QuotedTable directly must check it first.
std::string ClientImpl::Table(std::string_view project, std::string_view table) const {
  rules_.CheckProject(project);
  return rules_.QuotedTable(project, table);
}

void ClientImpl::CreateDB(std::string_view db_name) {
  rules_.CheckProject(db_name);
  const std::optional<Sql> create = rules_.CreateProjectSql(db_name);
  // An engine without a statement for creating projects has nothing to do here.
  if (!create) return;
  // Of two writers creating the project at once, the later one's IF NOT EXISTS can still
  // fail on the catalogue's unique name (PostgreSQL); it is done when the project exists.
  try {
    Exec(*create);
  } catch (const errors::ResponseError&) {
    // Kept before the lookup, whose own failure is swallowed: exists then stays false and the
    // caller gets the error of the creation, not of the lookup.
    const auto error = std::current_exception();
    bool exists = false;
    try {
      // Every engine whose projects are databases or schemas has the information schema.
      exists = QueryInt(rules_detail::SchemaProjectExists(db_name)) > 0;
    } catch (const errors::ResponseError&) {
    }
    if (!exists) std::rethrow_exception(error);
  }
}

void ClientImpl::DropDB(std::string_view db_name) {
  rules_.CheckProject(db_name);
  if (const std::optional<Sql> drop = rules_.DropProjectSql(db_name)) Exec(*drop);
}

// Asks on the executor it is given, so that within a transaction it also sees the tables that
// transaction has made.
bool ClientImpl::TableExists(Executor& e, std::string_view db_name, std::string_view table) {
  return e.QueryInt(rules_.TableExistsSql(db_name, table)) > 0;
}

namespace {

// The first column of each row of a query of names.
std::set<std::string> ReadNames(Executor& e, const Sql& q) {
  std::set<std::string> out;
  for (const auto& row : e.Query(q)) {
    // A row without values, or whose first value is not a string, adds no name.
    if (!row.values.empty()) {
      if (auto* s = std::get_if<std::string>(&row.values.begin()->second)) out.insert(*s);
    }
  }
  return out;
}

}  // namespace

// Both functions must do the whole job: after a SqlError, from a step or from the commit, the
// transaction is gone and one_by_one starts from the beginning. Other exceptions pass through
// without a second run. Inside a caller's transaction (tx_ set) only one_by_one runs, because a
// commit of its own would not belong to that transaction.
void ClientImpl::OneCommit(const std::function<void(Executor&)>& in_one, const std::function<void()>& one_by_one) {
  if (tx_ == nullptr && rules_.transactional_ddl()) {
    try {
      std::unique_ptr<db::Transaction> tx = engine_->Begin();
      in_one(*tx);
      tx->Commit();
      return;
    } catch (const SqlError&) {
      // rolled back as tx was dropped
    }
  }
  one_by_one();
}

void ClientImpl::CreateNew(Executor& e, std::string_view db_name, std::string_view table,
                           const entity::TableDesc& type) {
  const std::string quoted = rules_.QuotedTable(db_name, table);
  // Without IF NOT EXISTS, a table another writer has just made fails here instead of being taken
  // for ours; OneCommit then falls back to the tolerant steps.
  e.Exec(CreateTableSql(dialect(), quoted, type, /*if_not_exists=*/false));
  for (const auto& i : type.indexes) e.Exec(CreateIndexSql(dialect(), db_name, quoted, i));
}

// The inner query gives one row per repeated key, and the outer one counts them. For an index on
// (a, b), the rows (1,2), (1,2), (1,NULL), (1,NULL) leave one group of two, so the answer is true;
// the null rows alone would give 0. The index needs at least one column, or the WHERE would be
// empty.
bool ClientImpl::HoldsDuplicates(Executor& e, const std::string& quoted_table, const entity::Index& index) {
  std::string columns, present;
  for (const auto& c : index.columns) {
    if (!columns.empty()) {
      columns += ", ";
      present += " AND ";
    }
    columns += rules_.QuoteIdent(c.name);
    present += rules_.QuoteIdent(c.name) + " IS NOT NULL";
  }
  // Rows with a null in the index never collide in it.
  return e.QueryInt({"SELECT COUNT(*) FROM (SELECT 1 AS one FROM " + quoted_table + " WHERE " + present +
                     " GROUP BY " + columns + " HAVING COUNT(*) > 1) duplicates",
                     {}}) > 0;
}

// With alone set, e is a transaction that OneCommit can drop and redo, so a failure may simply be
// thrown. Without it the steps stand by themselves and must cope with other writers.
void ClientImpl::Migrate(Executor& e, std::string_view db_name, std::string_view table,
                         const entity::TableDesc& type, bool alone) {
  const Dialect d = dialect();
  const std::string quoted = rules_.QuotedTable(db_name, table);
  // Another writer may create the same table, column or index at the same moment: a
  // failed step is tolerated when what it made exists afterwards.
  auto tolerate = [&](const Sql& step, auto exists) {
    try {
      e.Exec(step);
    } catch (const SqlError&) {
      // In a PostgreSQL transaction the failed step makes this check fail as well, and that error
      // sends OneCommit to the single steps.
      if (!exists()) throw;
    }
  };
  if (!TableExists(e, db_name, table)) {
    if (alone) return CreateNew(e, db_name, table, type);
    // No return here: if another writer's table was the one that stayed, the loops below still add
    // the columns and indexes it lacks.
    tolerate(CreateTableSql(d, quoted, type), [&] { return TableExists(e, db_name, table); });
  }
  const auto columns = ReadNames(e, rules_.ColumnNamesSql(db_name, table));
  // Columns are matched by name only: one stored with another kind is left as it is, and stored
  // columns the type does not name stay.
  for (const auto& c : type.columns) {
    if (columns.count(c.name)) continue;
    tolerate(AddColumnSql(d, quoted, type, c),
             [&] { return ReadNames(e, rules_.ColumnNamesSql(db_name, table)).count(c.name) > 0; });
  }
  // Indexes come after the columns, since one may cover a column just added. They too are matched
  // by name, so an index of the same name over other columns is not rebuilt.
  const auto indexes = ReadNames(e, rules_.IndexNamesSql(db_name, table));
  for (const auto& i : type.indexes) {
    if (indexes.count(i.name)) continue;
    const auto made = [&] { return ReadNames(e, rules_.IndexNamesSql(db_name, table)).count(i.name) > 0; };
    if (!i.unique) {
      tolerate(CreateIndexSql(d, db_name, quoted, i), made);
      continue;
    }
    // A unique index added to a table of before: rows that would break it stay as they
    // are, and so does a column kind that cannot take it (MySQL's long texts); the index
    // comes with a later migration once they allow it.
    if (HoldsDuplicates(e, quoted, i)) {
      logger::Warnf("表 %s 的 %s 有重复值, 唯一索引未建立", rules_.TableName(db_name, table), i.name);
      continue;
    }
    try {
      tolerate(CreateIndexSql(d, db_name, quoted, i), made);
    } catch (const SqlError& refused) {
      if (alone) throw;  // a transaction: the caller runs the steps one by one next
      // Only a unique index may fail with a warning, and the loop goes on to the next one; a plain
      // index that fails without existing afterwards ends the migration.
      logger::Warnf("表 %s 的唯一索引 %s 未建立: %s", rules_.TableName(db_name, table), i.name, refused.what());
    }
  }
}

void ClientImpl::UpdateTable(const ctx::Context&, std::string_view db_name, std::string_view table,
                             const entity::TableDesc& type) {
  rules_.CheckProject(db_name);
  OneCommit([&](Executor& e) { Migrate(e, db_name, table, type, /*alone=*/true); },
            [&] { AsDatabaseError([&] { Migrate(exec(), db_name, table, type); }); });
}

void ClientImpl::CreateTable(const ctx::Context&, std::string_view db_name, std::string_view table,
                             const entity::TableDesc& type) {
  rules_.CheckProject(db_name);
  OneCommit(
      [&](Executor& e) {
        if (!TableExists(e, db_name, table)) CreateNew(e, db_name, table, type);
      },
      [&] {
        try {
          if (TableExists(exec(), db_name, table)) return;
          Migrate(exec(), db_name, table, type);
        } catch (const SqlError&) {
          auto first = std::current_exception();
          // A missing project is the one cause repaired here. Whatever the first failure was, the
          // migration runs once more, and a second failure reaches the caller.
          if (CheckDBErr(first)) CreateDB(db_name);
          AsDatabaseError([&] { Migrate(exec(), db_name, table, type); });
        }
      });
}

void ClientImpl::CreateTables(const ctx::Context& c, std::string_view db_name, std::span<const TableSpec> tables) {
  rules_.CheckProject(db_name);
  OneCommit(
      [&](Executor& e) {
        // One read of what exists; a table the list names twice is made once.
        std::set<std::string> existing = ReadNames(e, rules_.TableNamesSql(db_name));
        for (const TableSpec& t : tables) {
          // The set holds both the stored tables and those made in this loop, as insert answers
          // true only for a new name. With b stored, the list a, b, a creates a, skips b and skips
          // the second a.
          if (existing.insert(std::string(t.name)).second) CreateNew(e, db_name, t.name, *t.type);
        }
      },
      [&] {
        // Each CreateTable commits for itself, so the tables before a failure stay; it also
        // creates a missing project, which the single transaction above does not.
        for (const TableSpec& t : tables) CreateTable(c, db_name, t.name, *t.type);
      });
}

void ClientImpl::DropTable(std::string_view db_name, std::string_view table) {
  const Sql drop = rules_.DropTableSql(Table(db_name, table));
  const Rules::ForeignKeySwitch checks = rules_.ForeignKeyChecks();
  if (checks.off.empty()) {
    exec().Exec(drop);
    return;
  }
  // Foreign keys are switched off on the one connection that drops.
  std::unique_ptr<Executor> held = tx_ ? nullptr : engine_->Hold();
  // The switch, the drop and the switch back must share one connection: through the pool they
  // could land on different ones. In a transaction that is its own connection, otherwise the one
  // held above, which must outlive e.
  Executor& e = tx_ ? *tx_ : *held;
  e.Exec(Sql{std::string(checks.off), {}});
  try {
    e.Exec(drop);
  } catch (...) {
    // Switched back on before the error goes on, so that the connection is not left with its
    // checks off.
    e.Exec(Sql{std::string(checks.on), {}});
    throw;
  }
  e.Exec(Sql{std::string(checks.on), {}});
}

void ClientImpl::DropColumn(std::string_view db_name, std::string_view table, std::string_view field) {
  exec().Exec(Sql{"ALTER TABLE " + Table(db_name, table) + " DROP COLUMN " + rules_.QuoteIdent(field), {}});
}

void ClientImpl::CreateDBOnErr(std::string_view db_name, std::exception_ptr err) {
  if (CheckDBErr(err)) CreateDB(db_name);
}

std::exception_ptr ClientImpl::CheckErrAndCreate(const ctx::Context& c, std::string_view db_name,
                                                 std::string_view table, const entity::TableDesc& type,
                                                 std::exception_ptr err) {
  switch (const Failure f = Classified(err)) {
    case Failure::kMissingDB:
    case Failure::kMissingTable:
      // The last argument says whether the project itself is missing, or just the table.
      CreateMissing(c, db_name, table, &type, f == Failure::kMissingDB);
      return nullptr;
    case Failure::kUnknownColumn:
      UpdateTable(c, db_name, table, type);
      return std::make_exception_ptr(ErrUnknownColumn);
    case Failure::kCachePlan:
    case Failure::kOther:
      break;
  }
  // A cached-plan failure or one of another kind has nothing to create, so the caller gets its own
  // error back.
  return err;
}

void ClientImpl::Transaction(const std::function<void(SimpleClient&)>& fc) {
  std::unique_ptr<db::Transaction> tx = AsDatabaseError([&] { return engine_->Begin(); });
  // inner only borrows tx, which stays owned here, so it must not be used after fc returns. Its
  // tx_ being set makes OneCommit and DropTable work within this transaction.
  ClientImpl inner(engine_, query_max_length_, tx.get());
  fc(inner);  // a throw leaves tx to roll back as it is dropped
  // Held-back writes may be refused only now, so the commit is wrapped like any statement; what fc
  // throws passes unchanged.
  AsDatabaseError([&] { tx->Commit(); });
}

}  // namespace detail
}  // namespace db
