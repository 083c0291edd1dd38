/*
 * Stores rows in Cassandra tables that grow with the data, and turns answers into series. Write
 * finds a row's table with TableOf, has VerifyColumns create or widen it, and builds an insert
 * with quoted names in the text and the values bound; the inserts go out together after the loop.
 * table_columns_ remembers under lock_ the columns of tables already met, so those need no further
 * schema read. Query runs a statement as given and passes its text cells through AnswerText.
 */
#include "lib/tsdb/cassandra/client.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/tsdb/answer_text.h"
#include "lib/tsdb/cassandra/cql/session.h"
#include "lib/tsdb/series_name.h"

namespace tsdb::cassandra {

namespace {

constexpr int kDefaultPort = 9042;

// "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address has no port.
std::pair<std::string, int> ParseAddr(const std::string& addr) {
  auto invalid = [&] { return Error("TSDB.Cassandra.Addrs 的地址 " + addr + " 无效"); };
  std::string host = addr, port;
  if (addr.starts_with("[")) {
    const size_t close = addr.find(']');
    if (close == std::string::npos || (close + 1 < addr.size() && addr[close + 1] != ':')) throw invalid();
    // For "[::1]:9042" the bracket closes at 4, so the host is the three characters from 1 and the
    // port starts at 6, past the colon.
    host = addr.substr(1, close - 1);
    if (close + 1 < addr.size()) port = addr.substr(close + 2);
    if (close + 1 < addr.size() && port.empty()) throw invalid();
  } else if (std::count(addr.begin(), addr.end(), ':') == 1) {
    // Exactly one colon separates host and port; with two or more the whole text stays the host,
    // as in "::1".
    host = addr.substr(0, addr.find(':'));
    port = addr.substr(addr.find(':') + 1);
    if (port.empty()) throw invalid();
  }
  if (host.empty()) throw invalid();
  if (port.empty()) return {host, kDefaultPort};
  int n = 0;
  for (char c : port) {
    // The limit is tested after each digit, so n never grows past 655359 and a long run of digits
    // cannot overflow it.
    if (!std::isdigit(static_cast<unsigned char>(c)) || (n = n * 10 + (c - '0')) > 65535) throw invalid();
  }
  if (n == 0) throw invalid();
  return {host, n};
}

// The column type of a field value; empty for a kind that is not written.
std::string ColumnType(const json::value& v) {
  if (v.is_string()) return "varchar";
  if (v.is_bool()) return "boolean";
  if (v.is_int64() || v.is_uint64()) return "int";
  if (v.is_double()) {
    const double d = v.get_double();
    // The value decides, not its JSON spelling: 3.0 is "int" and 3.5 is "double". NaN and infinity
    // count as "double".
    return std::isfinite(d) && d == std::trunc(d) ? "int" : "double";
  }
  return "";
}

// A field value as it is bound: an integral double as the integer it is.
json::value BoundValue(const json::value& v) {
  // The bound keeps the cast inside int64, which ends near 9.22e18. A larger value stays a double,
  // and VerifyColumns then refuses it as out of range.
  if (v.is_double() && ColumnType(v) == "int" && std::abs(v.get_double()) < 9.2e18) return int64_t(v.get_double());
  return v;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool Contains(const char* text, std::string_view part) { return std::string_view(text).find(part) != std::string_view::npos; }

}  // namespace

bool IsIdentifierForm(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

std::string TableOf(const std::string& project, const std::string& model_id) {
  // Throws before any statement is made, so Write leaves out just the row with the bad id.
  if (!IsIdentifierForm(project)) throw Error("项目ID不能作为表名: " + project);
  if (!IsIdentifierForm(model_id)) throw Error("模型ID不能作为表名: " + model_id);
  return CassandraTable(project, model_id);
}

Cassandra::Cassandra(settings::Cassandra config, std::string keyspace, int64_t max_conn, int64_t timeout_seconds) {
  cql::SessionOptions o;
  if (config.addrs.empty()) throw Error("TSDB.Cassandra.Addrs 未设置 Cassandra 地址");
  for (const auto& addr : config.addrs) o.hosts.push_back(ParseAddr(addr));
  std::string level = config.consistency;
  std::transform(level.begin(), level.end(), level.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  if (level.empty()) level = "QUORUM";
  auto consistency = cql::ConsistencyByName(level);
  if (!consistency) throw Error("TSDB.Cassandra.Consistency 的值 " + config.consistency + " 不是一致性级别");
  o.consistency = *consistency;
  // Clamped while still 64 bits wide, so the narrowing to int cannot change the value.
  o.connections_per_host = int(std::clamp<int64_t>(max_conn, 1, 1024));
  const auto timeout = std::chrono::seconds(std::max<int64_t>(timeout_seconds, 0));
  o.connection.connect_timeout = timeout;
  o.connection.request_timeout = timeout;
  o.connection.keyspace = std::move(keyspace);
  // A login is set up only when both parts are given; a name without a password is ignored.
  if (!config.username.empty() && !config.password.empty()) {
    o.connection.username = config.username;
    o.connection.password = config.password;
  }
  session_ = std::make_unique<cql::Session>(std::move(o));
}

// Defined here because the header only declares cql::Session, and unique_ptr needs the complete
// type to delete it.
Cassandra::~Cassandra() = default;

int64_t Cassandra::opened() const { return session_->opened(); }

// failure is a format with two places, for the statement and then the error text. type goes into
// the statement unquoted, so it must be a type name such as ColumnType returns.
void Cassandra::AddColumn(const std::string& table, const std::string& name, const std::string& type, const char* failure) {
  const std::string statement =
      format::Sprintf("alter table %s add %s %s;", QuoteIdentifier(table), QuoteIdentifier(name), type);
  try {
    session_->Query(statement);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf(failure, statement, e.what()));
  }
}

void Cassandra::VerifyColumns(const std::string& table, const Row& row) {
  // Held across the statements below, so two writers cannot create the same table or add the same
  // column at once; the price is that writers to other tables wait too.
  std::lock_guard lock(lock_);
  // All values are checked before any statement is sent, so a null or an oversized number leaves
  // the table as it was.
  for (const auto& [name, value] : row.fields) {
    const std::string type = ColumnType(value);
    if (type.empty()) throw Error("未知数据类型");
    const json::value bound = BoundValue(value);
    // 3000000000 fails the range, and 1e19 fails is_int64 because BoundValue left it a double.
    if (type == "int" && !(bound.is_int64() && bound.get_int64() >= INT32_MIN && bound.get_int64() <= INT32_MAX)) {
      throw Error(format::Sprintf("数据点 %s 的值 %s 超出 int 的范围", std::string(name), json::Marshal(value)));
    }
  }
  auto check = [&](Columns& columns, const char* alter_failure) {
    for (const auto& [field, value] : row.fields) {
      const std::string name(field), type = ColumnType(value);
      auto column = columns.find(name);
      if (column == columns.end()) {
        AddColumn(table, name, type, alter_failure);
        // Noted only after the change succeeded; when AddColumn throws, the column stays unknown
        // and the next row tries again.
        columns[name] = type;
      } else if (Lower(column->second) != type) {
        throw Error(format::Sprintf("当前数据类型 %s 与数据库中类型 %s 不匹配", type, column->second));
      }
    }
  };
  auto cached = table_columns_.find(table);
  // The cached map is passed by reference, so columns added by the check are remembered.
  if (cached != table_columns_.end()) return check(cached->second, "缓存中不存在列修改表 %s 错误,%s");

  // Read for the column list of the answer; the row itself is not used.
  const std::string read = format::Sprintf("select * from %s limit 1;", QuoteIdentifier(table));
  Columns existing;
  bool exists = true;
  try {
    for (const auto& c : session_->Query(read).rows.columns) existing[c.name] = cql::TypeName(c.type);
  } catch (const std::exception& e) {
    // Only this error text means that the table is missing. Any other failure is passed on, so a
    // timeout does not lead to a create.
    if (!Contains(e.what(), "unconfigured table")) throw Error(format::Sprintf("查询列类型 %s 错误, %s", read, e.what()));
    exists = false;
  }
  if (exists) {
    // The table is there: its columns are cached even when a field fails below.
    auto& columns = table_columns_[table] = std::move(existing);
    return check(columns, "修改表 %s 错误,%s");
  }
  if (row.fields.empty()) return;  // nothing to make a table of
  std::string definitions;
  // The create statement says "text" for id, which CQL treats as another name for varchar, the
  // name ColumnType uses.
  Columns created = {{"id", "varchar"}, {"time", "timestamp"}};
  for (const auto& [field, value] : row.fields) {
    const std::string type = ColumnType(value);
    definitions += format::Sprintf(",%s %s", QuoteIdentifier(field), type);
    created[std::string(field)] = type;
  }
  // Rows of one id are kept together, newest first. The key is id and time, so a second insert for
  // the same pair overwrites the columns it names.
  const std::string create = format::Sprintf(
      "create table %s (id text,time timestamp%s, primary key (id, time)) WITH CLUSTERING ORDER BY (time DESC);",
      QuoteIdentifier(table), definitions);
  try {
    session_->Query(create);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("创建表 %s 错误,%s", create, e.what()));
  }
  table_columns_[table] = std::move(created);
}

void Cassandra::Write(const std::string& project, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  std::vector<cql::Statement> batch;
  std::vector<std::string> left_out;
  for (const Row& row : rows) {
    const auto id = row.tags.find("id");
    const std::string record = id == row.tags.end() ? "" : id->second;
    cql::Statement insert;
    try {
      if (row.fields.empty()) continue;  // nothing to store
      const std::string table = TableOf(project, row.table_name);
      VerifyColumns(table, row);
      // Names, marks and bound values must stay in step: time, id, then the fields in the row's
      // order.
      std::string columns = "time,id", marks = "?,?";
      insert.values.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(row.ts.time_since_epoch()).count());
      insert.values.emplace_back(record);
      for (const auto& [field, value] : row.fields) {
        columns += "," + QuoteIdentifier(field);
        marks += ",?";
        insert.values.push_back(BoundValue(value));
      }
      insert.text = format::Sprintf("INSERT INTO %s (%s) VALUES (%s)", QuoteIdentifier(table), columns, marks);
    } catch (const std::exception& e) {
      logger::Errorf("表操作错误,%s", e.what());
      left_out.push_back(format::Sprintf("%s/%s: %s", row.table_name, record, e.what()));
      // Drops this row alone; the inserts already gathered and the rows after it still go out.
      continue;
    }
    logger::Debugf("Cassandra 插入语句 %s", insert.text);
    batch.push_back(std::move(insert));
  }
  try {
    // When the batch itself fails, its error is the one thrown, and the rows left out are named in
    // the log only.
    session_->Batch(batch);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("Cassandra 批量插入错误,%s", e.what()));
  }
  // Comes after the batch, so the rows that fit are already stored when this throws.
  if (!left_out.empty()) {
    std::string text;
    for (const auto& l : left_out) text += (text.empty() ? "" : "; ") + l;
    throw Error(format::Sprintf("%d 行数据未写入: %s", left_out.size(), text));
  }
}

std::vector<StatementResult> Cassandra::Query(const std::string&, const std::string& statement, int64_t max_values) {
  cql::Result r;
  try {
    r = session_->Query(statement, max_values);
  } catch (const TooManyValues&) {
    // Passed on with its own type, which the handler below would otherwise turn into a plain
    // Error.
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  Series s;
  // Marks the text columns once, so that cells of other types are left alone even if they arrive
  // as strings.
  std::vector<bool> text(r.rows.columns.size());
  for (size_t i = 0; i < r.rows.columns.size(); ++i) {
    s.columns.push_back(r.rows.columns[i].name);
    const auto type = r.rows.columns[i].type.id;
    text[i] = type == cql::TypeId::kVarchar || type == cql::TypeId::kAscii;
  }
  s.values = std::move(r.rows.rows);
  for (auto& row : s.values) {
    for (size_t i = 0; i < row.size() && i < text.size(); ++i) {
      // A null cell in a text column is not a string and stays null.
      if (text[i] && row[i].is_string()) row[i] = json::value(AnswerText(row[i].get_string()));
    }
  }
  StatementResult result;
  result.series.push_back(std::move(s));
  return {std::move(result)};
}

std::map<std::string, std::vector<std::string>> Cassandra::QueryField(const std::string&, const std::string&) { return {}; }

std::vector<StatementResult> Cassandra::QueryFilter(const std::string&, const std::vector<json::object>&) { return {}; }

}  // namespace tsdb::cassandra
