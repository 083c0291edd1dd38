/*
 * Stores and reads rows by sending SQL over HTTP, creating databases, tables and columns as
 * needed. Write splits rows into batches, each on its own thread; InsertBatch joins the parts from
 * InsertPart, which first has VerifyColumns bring the table in line with the row. Statements go
 * through Exec, which turns a refusal into an Error whose text callers search for a missing table
 * or database. Threads share the column cache under columns_lock_ and the count of running batches
 * under slots_lock_.
 */
#include "lib/tsdb/tdengine/client.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "lib/crypto/base64.h"
#include "lib/format/sprintf.h"
#include "lib/http_client/client.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/tsdb/tdengine/dsn.h"
#include "lib/tsdb/series_name.h"

namespace tsdb::tdengine {

namespace {

constexpr int64_t kDefaultBatch = 10;

// The column type of a field value; empty for a kind that is not written.
std::string ColumnType(const json::value& v) {
  // These type texts are compared with those of CachedType, so the lengths must be the same in
  // both.
  if (v.is_string()) {
    const auto& s = v.get_string();
    return s.size() > 6 && s.starts_with("bytes__") ? "VARCHAR(10000)" : "NCHAR(100)";
  }
  if (v.is_double()) return "DOUBLE";
  if (v.is_bool()) return "BOOL";
  if (v.is_int64() || v.is_uint64()) return "INT";
  return "";
}

// A type name of an answer's column as the cache keeps it; empty for another.
std::string CachedType(std::string_view type) {
  std::string t(type);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  if (t == "INT" || t == "BOOL" || t == "FLOAT" || t == "DOUBLE" || t == "TIMESTAMP") return t;
  // The reported length plays no part: NCHAR of any length equals what ColumnType gives for plain
  // text. A numeric type code, kept as digits by ParseAnswer, matches nothing and returns empty.
  if (t == "NCHAR") return "NCHAR(100)";
  if (t == "VARCHAR" || t == "BINARY") return "VARCHAR(10000)";
  return "";
}

std::string ValueText(const json::value& v) {
  if (v.is_string()) return QuoteText(v.get_string());
  if (v.is_double()) return json::Marshal(v);
  if (v.is_bool()) return v.get_bool() ? "true" : "false";
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  throw Error("未知数据类型");
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

bool IsIdentifierForm(std::string_view id) {
  // all_of is true for an empty range, hence the separate check; unsigned char keeps isalnum
  // defined for bytes above 127.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char ch : name) {
    if (ch == '`') out += '`';
    out += ch;
  }
  return out + "`";
}

std::string QuoteText(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    // The text it's becomes 'it\'s'. Backslashes are escaped too, or a trailing one would take
    // away the closing quote.
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

// cfg_ is declared first in the class, so the batch size can read it after config was moved from.
// max_conn_ is at least 1, since with 0 the wait in Write would never end.
TDengine::TDengine(settings::TDengine config, std::string db_name, int64_t max_conn, int64_t timeout_seconds)
    : cfg_(std::move(config)),
      database_(std::move(db_name)),
      max_conn_(std::max<int64_t>(max_conn, 1)),
      batch_size_(cfg_.write_batch_size > 0 ? cfg_.write_batch_size : kDefaultBatch),
      timeout_(std::chrono::seconds(std::max<int64_t>(timeout_seconds, 0))),
      http_(std::make_unique<http_client::Client>()) {
  if (cfg_.driver_name != "taosRestful") {
    throw Error("创建tdengine客户端错误,不支持的驱动 " + cfg_.driver_name + ": 只支持 taosRestful");
  }
  Dsn dsn;
  try {
    dsn = ParseDsn(cfg_.addr);
  } catch (const std::exception& e) {
    throw Error(std::string("创建tdengine客户端错误,") + e.what());
  }
  base_url_ = dsn.BaseUrl();
  authorization_ = "Basic " + crypto::Base64Encode(dsn.user + ":" + dsn.password);
  if (!IsIdentifierForm(database_)) throw Error("创建tdengine数据库 " + database_ + " 错误,数据库名只能含字母、数字和_");
  try {
    // This first request also tries the address and credentials, so a refusal shows at
    // construction.
    Exec("create database if not exists " + QuoteIdentifier(database_), timeout_);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("创建tdengine数据库 %s 错误,%s", database_, e.what()));
  }
}

TDengine::~TDengine() = default;

// The code in the body decides success, not the HTTP status, which appears only in the message for
// an unreadable body. Errors thrown by http_->Do pass through unchanged, so InsertBatch can
// recognise a timeout.
Answer TDengine::Exec(const std::string& statement, std::chrono::milliseconds timeout) {
  http_client::Request r;
  r.method = "POST";
  r.url = base_url_ + "/rest/sql";
  r.timeout = timeout;
  r.headers.emplace_back("Authorization", authorization_);
  r.headers.emplace_back("Content-Type", "text/plain");
  r.body = statement;
  r.send_body = true;
  http_client::Response answer = http_->Do(r);
  Answer a;
  try {
    a = ParseAnswer(answer.body);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("HTTP %d: %s", answer.status, e.what()));
  }
  if (a.code != 0) throw Error(a.desc.empty() ? format::Sprintf("错误码 %d", a.code) : a.desc);
  return a;
}

void TDengine::VerifyDatabase(const std::string& project) {
  if (!IsIdentifierForm(project)) throw Error("项目ID不能作为数据库名: " + project);
  const std::string check =
      format::Sprintf("SELECT count(*) as c FROM INFORMATION_SCHEMA.INS_DATABASES WHERE NAME=%s;", QuoteText(TdengineDatabase(project)));
  Answer a;
  try {
    a = Exec(check, timeout_);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("查询数据库 %s 错误, %s", check, e.what()));
  }
  int64_t count = 0;
  // Without a numeric first cell the count stays 0, and "if not exists" makes the create harmless
  // if the database is there after all.
  if (!a.data.empty() && !a.data[0].empty() && a.data[0][0].is_number()) count = a.data[0][0].to_number<int64_t>();
  if (count > 0) return;
  try {
    Exec("create database if not exists " + QuoteIdentifier(TdengineDatabase(project)), timeout_);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("创建数据库 %s 错误,%s", project, e.what()));
  }
}

// Adds the columns the row needs and the table lacks; a column of another type fails the row. The
// lock is held across the HTTP requests, so two batches of this object cannot both find a column
// missing and add it twice, but other rows wait meanwhile.
void TDengine::VerifyColumns(const std::string& project, const Row& row) {
  std::lock_guard lock(columns_lock_);
  if (!columns_.count(project)) {
    VerifyDatabase(project);
    // Entered only after VerifyDatabase returns, so after a failure the next row tries again.
    columns_[project];
  }
  auto& models = columns_[project];
  const std::string table = QuoteIdentifier(TdengineDatabase(project)) + "." + QuoteIdentifier(TdengineSuperTable(row.table_name));
  auto alter = [&](const std::string& field, const std::string& type, const char* failure) {
    const std::string statement =
        format::Sprintf("ALTER TABLE %s ADD COLUMN %s %s;", table, QuoteIdentifier(field), type);
    try {
      Exec(statement, timeout_);
    } catch (const std::exception& e) {
      throw Error(format::Sprintf(failure, statement, e.what()));
    }
  };
  auto cached = models.find(row.table_name);
  if (cached != models.end()) {
    for (const auto& [name, value] : row.fields) {
      const std::string type = ColumnType(value);
      if (type.empty()) throw Error("检查列1,未知数据类型");
      auto column = cached->second.find(std::string(name));
      if (column == cached->second.end()) {
        alter(std::string(name), type, "缓存中不存在列修改表 %s 错误,%s");
        // Cached only once the ALTER has succeeded.
        cached->second[std::string(name)] = type;
      } else if (column->second != type) {
        throw Error(format::Sprintf("当前数据类型 %s 与缓存中数据库中类型 %s 不匹配", type, column->second));
      }
    }
    return;
  }
  // Not cached: read the columns of the table, if it exists.
  Columns existing;
  bool exists = true;
  const std::string read = format::Sprintf("select * from %s limit 1;", table);
  try {
    Answer a = Exec(read, timeout_);
    for (const auto& c : a.columns) {
      const std::string type = CachedType(c.type);
      if (type.empty()) throw Error("检查列2,未知数据类型");
      existing[c.name] = type;
    }
  } catch (const Error& e) {
    // A missing table is expected and leads to the create below. The type error thrown inside this
    // try is an Error as well, so it is known by its text and passed on unwrapped.
    if (!Contains(e.what(), "Table does not exist")) {
      if (Contains(e.what(), "检查列2")) throw;
      throw Error(format::Sprintf("查询列类型 %s 错误, %s", read, e.what()));
    }
    exists = false;
  }
  std::vector<std::pair<std::string, std::string>> created;
  for (const auto& [name, value] : row.fields) {
    const std::string type = ColumnType(value);
    if (type.empty()) throw Error("检查列3,未知数据类型");
    // Without a table the fields are collected for a single CREATE; with one, each missing column
    // takes its own ALTER.
    if (!exists) {
      created.emplace_back(std::string(name), type);
      continue;
    }
    auto column = existing.find(std::string(name));
    if (column == existing.end()) {
      alter(std::string(name), type, "修改表 %s 错误,%s");
      existing[std::string(name)] = type;
    } else if (column->second != type) {
      throw Error(format::Sprintf("当前数据类型 %s 与数据库中类型 %s 不匹配", type, column->second));
    }
  }
  if (!exists) {
    std::string list = "`ts` TIMESTAMP";
    for (const auto& [name, type] : created) {
      list += ", " + QuoteIdentifier(name) + " " + type;
      existing[name] = type;
    }
    existing["ts"] = "TIMESTAMP";
    const std::string create = format::Sprintf(
        "create table if not exists %s (%s) TAGS(`id` BINARY(24), `department` BINARY(96))", table, list);
    try {
      Exec(create, timeout_);
    } catch (const std::exception& e) {
      throw Error(format::Sprintf("创建表 %s 错误,%s", create, e.what()));
    }
  }
  // The cache is filled only after the whole check passes; after a throw the next row reads the
  // table again.
  models[row.table_name] = std::move(existing);
}

// Project p, model m, id r1 and field v = 2 at 5 ms give `p`.`r1` USING `p`.`m` TAGS('r1','')
// (`ts`,`v`) VALUES(5,2). The id and model are checked before VerifyColumns, so a row refused for
// them creates no table.
std::string TDengine::InsertPart(const std::string& project, const Row& row) {
  // The empty part makes InsertBatch skip the row without listing it as left out.
  if (row.fields.empty()) return "";
  auto id = row.tags.find("id");
  if (id == row.tags.end()) throw Error("数据行缺少标签 id");
  if (!IsIdentifierForm(row.table_name)) throw Error("模型ID不能作为表名: " + row.table_name);
  VerifyColumns(project, row);
  std::string columns = "`ts`";
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(row.ts.time_since_epoch()).count();
  std::string values = std::to_string(ms);
  for (const auto& [name, value] : row.fields) {
    columns += "," + QuoteIdentifier(name);
    values += "," + ValueText(value);
  }
  auto dept = row.tags.find("department");
  const std::string department = dept == row.tags.end() ? "" : dept->second;
  const std::string sub_table = row.sub_table_name.empty() ? id->second : row.sub_table_name;
  return format::Sprintf("%s.%s USING %s.%s TAGS(%s,%s) (%s) VALUES(%s)", QuoteIdentifier(TdengineDatabase(project)),
                         QuoteIdentifier(sub_table), QuoteIdentifier(TdengineDatabase(project)),
                         QuoteIdentifier(TdengineSuperTable(row.table_name)),
                         QuoteText(id->second), QuoteText(department), columns, values);
}

// Sends the rows as one INSERT. A row whose part cannot be built goes to left_out and the rest
// continue; a failure of the statement itself throws for the batch.
void TDengine::InsertBatch(const std::string& project, const std::vector<const Row*>& batch,
                           std::vector<std::string>& left_out) {
  std::string statement = "INSERT INTO";
  int64_t parts = 0;
  for (const Row* row : batch) {
    std::string part;
    try {
      part = InsertPart(project, *row);
    } catch (const std::exception& e) {
      logger::Errorf("表操作错误,%s", e.what());
      const auto id = row->tags.find("id");
      left_out.push_back(format::Sprintf("%s/%s: %s", row->table_name, id == row->tags.end() ? "" : id->second, e.what()));
      continue;
    }
    if (part.empty()) continue;
    statement = format::Sprintf("%s %s\n", statement, part);
    ++parts;
  }
  if (parts == 0) {
    logger::Errorf("无插入的数据");
    return;
  }
  logger::Debugf("TDengine 插入语句 %s", statement);
  Answer a;
  try {
    a = Exec(statement, timeout_);
  } catch (const http_client::Error& e) {
    if (e.kind() == http_client::Error::Kind::kTimeout) throw Error("执行插入超时");
    throw Error(format::Sprintf("插入 %s 数据错误,%s", statement, e.what()));
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("插入 %s 数据错误,%s", statement, e.what()));
  }
  int64_t affected = a.rows;
  // A numeric first cell of data takes precedence over rows. Each part holds one row, so 3 parts
  // must report 3.
  if (!a.data.empty() && !a.data[0].empty() && a.data[0][0].is_number()) affected = a.data[0][0].to_number<int64_t>();
  if (affected != parts) throw Error(format::Sprintf("插入行数 %d 与插入结果行数 %d 不符", parts, affected));
}

// With a batch size of 10, 25 rows run as batches of 10, 10 and 5. The calling thread takes a slot
// before starting each batch and the worker gives it back, so concurrent calls share one limit. A
// batch error is thrown ahead of the left-out rows, which then go unlisted.
void TDengine::Write(const std::string& project, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  std::mutex results_lock;
  std::string first_error;
  std::vector<std::string> left_out;
  std::vector<std::thread> tasks;
  for (size_t at = 0; at < rows.size(); at += size_t(batch_size_)) {
    {
      std::unique_lock lock(slots_lock_);
      slots_cv_.wait(lock, [this] { return in_flight_ < max_conn_; });
      ++in_flight_;
    }
    {
      // Checked after the wait, because a batch may have failed meanwhile. The slot just taken
      // must be returned, or later calls would have one fewer.
      std::lock_guard lock(results_lock);
      if (!first_error.empty()) {  // the first failure ends the call: no more batches start
        std::lock_guard slots(slots_lock_);
        --in_flight_;
        slots_cv_.notify_one();
        break;
      }
    }
    std::vector<const Row*> batch;
    for (size_t i = at; i < std::min(rows.size(), at + size_t(batch_size_)); ++i) batch.push_back(&rows[i]);
    tasks.emplace_back([this, &project, batch = std::move(batch), &results_lock, &first_error, &left_out] {
      std::vector<std::string> dropped;
      std::string error;
      try {
        InsertBatch(project, batch, dropped);
      } catch (const std::exception& e) {
        error = e.what();
      }
      {
        std::lock_guard lock(results_lock);
        if (first_error.empty()) first_error = error;
        left_out.insert(left_out.end(), dropped.begin(), dropped.end());
      }
      // results_lock is already released here. The loop above takes results_lock and then
      // slots_lock_; nesting them the other way round could deadlock.
      std::lock_guard slots(slots_lock_);
      --in_flight_;
      slots_cv_.notify_one();
    });
  }
  // The threads hold pointers into rows and references to locals, so they must be joined before
  // this call throws or returns.
  for (auto& t : tasks) t.join();
  if (!first_error.empty()) throw Error(first_error);
  if (!left_out.empty()) {
    std::string text;
    for (const auto& l : left_out) text += (text.empty() ? "" : "; ") + l;
    throw Error(format::Sprintf("%d 行数据未写入: %s", left_out.size(), text));
  }
}

std::vector<StatementResult> TDengine::Query(const std::string&, const std::string& statement, int64_t max_values) {
  Answer a;
  try {
    a = Exec(statement, timeout_);
  } catch (const Error& e) {
    // A missing database reads as one empty series, not as a failure.
    if (Contains(e.what(), "Database not exist")) return {StatementResult{0, {Series{}}, {}, ""}};
    throw Error(format::Sprintf("查询错误: %s", e.what()));
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("查询错误: %s", e.what()));
  }
  // Values are cells: 300 rows of 4 columns make 1200. The answer has been read in full by now, so
  // the cap limits what is returned, not what is transferred; 0 means no cap.
  const int64_t values = int64_t(a.data.size() * a.columns.size());
  if (max_values > 0 && values > max_values) throw TooManyValues(values, max_values);
  Series s;
  for (const auto& c : a.columns) s.columns.push_back(c.name);
  s.values = std::move(a.data);
  for (auto& row : s.values) {
    for (auto& cell : row) {
      if (cell.is_string()) cell = json::value(AnswerText(cell.get_string()));
    }
  }
  StatementResult r;
  r.series.push_back(std::move(s));
  return {std::move(r)};
}

// VerifyDatabase creates an absent database, so this read can change the store. A missing table
// then gives an empty map.
std::map<std::string, std::vector<std::string>> TDengine::QueryField(const std::string& project,
                                                                     const std::string& model_id) {
  VerifyDatabase(project);
  if (!IsIdentifierForm(model_id)) throw Error("模型ID不能作为表名: " + model_id);
  const std::string read =
      format::Sprintf("select * from %s.%s limit 1;", QuoteIdentifier(TdengineDatabase(project)),
                      QuoteIdentifier(TdengineSuperTable(model_id)));
  Answer a;
  try {
    a = Exec(read, timeout_);
  } catch (const std::exception& e) {
    if (Contains(e.what(), "Table does not exist")) return {};
    throw Error(format::Sprintf("查询列类型 %s 错误, %s", read, e.what()));
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& c : a.columns) {
    const std::string type = CachedType(c.type);
    std::string word;
    if (type == "INT") word = "integer";
    else if (type == "BOOL") word = "boolean";
    else if (type == "FLOAT" || type == "DOUBLE") word = "float";
    else if (!type.empty()) word = "string";
    else throw Error("未知数据类型");
    out[c.name].push_back(word);
  }
  return out;
}

// Filters are not evaluated; the result is empty for any input.
std::vector<StatementResult> TDengine::QueryFilter(const std::string&, const std::vector<json::object>&) { return {}; }

}  // namespace tsdb::tdengine
