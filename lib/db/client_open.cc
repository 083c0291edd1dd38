// Opening the client: the connection text of each engine from the settings, the pool,
// and the plain statements the operations share.
#include "lib/db/factory.h"
#include "lib/db/settings.h"

#include <chrono>
#include <filesystem>

#include "lib/db/client.h"
#include "lib/db/client_impl.h"
#include "lib/db/engine.h"
#include "lib/db/error_class.h"
#include "lib/db/project_files.h"
#include "lib/db/rules.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace db {

namespace client_detail {

// A value of a driver connection string, quoted when it holds spaces or quotes.
std::string ConnValue(std::string_view v) {
  // An empty value is quoted too: left bare, "password=" followed by a space would give the driver
  // no clear value. "abc" passes as it is, while "it's" becomes 'it\'s'.
  if (!v.empty() && v.find_first_of(" '\\") == std::string_view::npos) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    // The backslash is escaped along with the quote, since inside the quotes it is itself the
    // escape sign.
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// The charset of the MySQL parameters ("charset=utf8mb4&parseTime=True"), utf8mb4 by default.
std::string MySQLCharset(std::string_view params) {
  // Walks the pairs between the "&" signs, first match wins. For "parseTime=True&charset=utf8" the
  // first pair ends at 14, so the second starts at 15 and gives "utf8". A pair is matched from its
  // start, so a name that merely ends in "charset" is not taken.
  for (size_t start = 0; start <= params.size();) {
    size_t end = params.find('&', start);
    std::string_view kv = params.substr(start, end == std::string_view::npos ? end : end - start);
    if (kv.rfind("charset=", 0) == 0) {
      std::string_view v = kv.substr(8);
      // A list such as "utf8mb4,utf8" names fallbacks; the first alone goes into the connection
      // text.
      return std::string(v.substr(0, v.find(',')));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "utf8mb4";
}

}  // namespace client_detail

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
  // An empty password or SSL mode is left out altogether, so that the driver's own default applies
  // instead of an empty setting.
  if (!s.password.empty()) out += " password=" + ConnValue(s.password);
  if (!s.ssl_mode.empty()) out += " sslmode=" + ConnValue(s.ssl_mode);
  return out;
}

std::string DSN(const settings::Sqlite3& s) { return "db=" + client_detail::ConnValue(s.path) + " timeout=10"; }

namespace client_detail {

std::string SqliteConnect(const settings::Gorm& s) {
  // Passing `ec` picks the overload that reports through it instead of throwing.
  std::error_code ec;  // a folder that cannot be made shows when the file opens
  auto parent = std::filesystem::path(s.sqlite3.path).parent_path();
  // A bare file name such as "core.db" has an empty parent, and there is no folder to make.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  return DSN(s.sqlite3);
}

// The connection text of one project's file.
std::string SqliteFileConnect(const std::string& path) {
  settings::Sqlite3 file;
  file.path = path;
  return DSN(file);
}

// How often an SQLite database's write-ahead log is truncated when nobody holds it.
constexpr std::chrono::seconds kSqliteCheckpointEvery{30};

// The engines by the settings' DBType, each with its connection text.
struct EngineType {
  // `db_type` is compared exactly, case included. The two functions are called only for the entry
  // that matches, so the folder SqliteConnect makes is never made for a server engine.
  std::string_view db_type;
  const Rules& (*rules)();
  std::string (*connect)(const settings::Gorm& s);
};

const EngineType kEngineTypes[] = {
    {"mysql", MySQLRules, [](const settings::Gorm& s) { return DSN(s.mysql); }},
    {"postgres", PostgresRules, [](const settings::Gorm& s) { return DSN(s.postgres); }},
    {"sqlite3", SQLiteRules, SqliteConnect},
};

}  // namespace client_detail

std::shared_ptr<Client> NewClient(const settings::Gorm& settings) {
  const client_detail::EngineType* type = nullptr;
  for (const auto& t : client_detail::kEngineTypes) {
    if (t.db_type == settings.db_type) type = &t;
  }
  // Thrown outside the try below, so an unknown type keeps its plain message and is not reported
  // as a failed connection.
  if (type == nullptr) throw errors::New("unknown db");
  EngineOptions o;
  o.dialect = type->rules().dialect();
  o.connect = type->connect(settings);
  o.max_open = settings.max_open_conns;
  o.max_idle = settings.max_idle_conns;
  o.max_lifetime = std::chrono::seconds(settings.max_lifetime);
  // Both options are set for SQLite alone; the server engines keep the defaults of EngineOptions.
  if (o.dialect == Dialect::kSQLite) {
    o.wal_checkpoint_every = client_detail::kSqliteCheckpointEvery;
    o.shared_commits = true;
  }
  // Debug wins over any configured level. Without it, 0 counts as not set and becomes 3, and any
  // other value passes as it is: 1 stays 1.
  o.log_level = settings.debug ? 4 : settings.log_level == 0 ? 3 : static_cast<int>(settings.log_level);
  const int64_t query_max_length = settings.query_max_length > 0 ? settings.query_max_length : 1000;
  try {
    // SQLite keeps each project in a file of its own, so its client also takes the main file's
    // path and the function that turns a file's path into connection text. The server engines get
    // one engine on one connection text.
    if (o.dialect == Dialect::kSQLite) {
      return detail::NewProjectFilesClient(o, settings.sqlite3.path, client_detail::SqliteFileConnect,
                                           query_max_length);
    }
    return std::make_shared<detail::ClientImpl>(Engine::Open(o), query_max_length);
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("gormdb db ping err: %+v", e));
  }
}

std::string SimpleClient::GetTableName(std::string_view project, std::string_view table) const {
  return RulesOf(dialect()).TableName(project, table);
}

std::string SimpleClient::QuotedTable(std::string_view project, std::string_view table) const {
  return RulesOf(dialect()).QuotedTable(project, table);
}

entity::IdentifierLimit SimpleClient::identifier_limit() const { return RulesOf(dialect()).identifier_limit(); }

bool SimpleClient::transactional_ddl() const { return RulesOf(dialect()).transactional_ddl(); }
bool SimpleClient::in_process() const { return RulesOf(dialect()).in_process(); }

// On a server engine the savepoint lets an open transaction go on after `fc` fails; PostgreSQL
// would otherwise refuse every later statement until a rollback. Outside a transaction
// ClientImpl's Savepoint just runs `fc` on the client itself.
void SimpleClient::OneStatement(const std::function<void(SimpleClient&)>& fc) {
  if (in_process()) return fc(*this);
  Savepoint(fc);
}

Sql SimpleClient::SameTableName(std::string_view column, std::string_view name) const {
  const Rules& r = RulesOf(dialect());
  return r.SameTableName(r.Field(column), name);
}

std::exception_ptr SimpleClient::CheckErr(std::string_view db_name, std::exception_ptr err) const {
  return Classify(std::move(err));
}

namespace detail {

int64_t ClientImpl::Exec(const Sql& sql) {
  return AsDatabaseError([&] { return exec().Exec(sql); });
}

// Inside Batch the statement is only handed over for later, so the 0 returned there is no row
// count: a caller that needs the number of changed rows must use Exec. The client that Savepoint
// hands out is not batched, so its writes go at once.
int64_t ClientImpl::Write(const Sql& sql) {
  if (!batched_) return Exec(sql);
  AsDatabaseError([&] { exec().Defer(sql); });
  return 0;
}

std::vector<entity::Row> ClientImpl::Query(const Sql& sql, const entity::TableDesc* type) {
  return AsDatabaseError([&] { return exec().Query(sql, type); });
}

int64_t ClientImpl::QueryInt(const Sql& sql) {
  return AsDatabaseError([&] { return exec().QueryInt(sql); });
}

std::string ClientImpl::Table(std::string_view project, std::string_view table) const {
  // The check comes before the name is put into SQL text. Its result is not used, so a refused
  // project can stop the call only by a throw.
  rules_.CheckProject(project);
  return rules_.QuotedTable(project, table);
}

}  // namespace detail
}  // namespace db
