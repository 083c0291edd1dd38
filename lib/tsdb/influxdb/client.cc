/*
 * Sends InfluxQL statements to /query and points in the line protocol to /write or, in UDP mode,
 * as datagrams. The constructor settles layout, credentials and addresses and ends with a ping, so
 * a constructed object has reached its HTTP address once. Queries pass through Statement, which
 * streams the answer into an AnswerReader that merges the chunks and enforces the value cap.
 * Writes turn all rows into one text first and then choose the transport. With sharding, Write and
 * QueryField go through VerifyDB, which creates a project's database and remembers it under a
 * lock.
 */
#include "lib/tsdb/influxdb/client.h"

#include <algorithm>
#include <cctype>

#include "lib/crypto/base64.h"
#include "lib/format/sprintf.h"
#include "lib/http_client/client.h"
#include "lib/log/logger.h"
#include "lib/tsdb/influxdb/answer.h"
#include "lib/tsdb/influxdb/line_protocol.h"
#include "lib/tsdb/influxdb/udp_writer.h"
#include "lib/tsdb/series_name.h"

namespace tsdb::influxdb {

namespace {

// Applies to the ping alone; statements and writes run under timeout_ instead.
constexpr std::chrono::seconds kPingLimit{10};

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// Letters, digits and "-_.~" pass, other bytes become %XX: a blank gives %20 and "&" gives %26, so
// a value cannot end its own parameter.
std::string PercentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 8);
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += char(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

std::string TrimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The error text of an answer that is not a success: its "error" member, else the body.
std::string AnswerError(const http_client::Response& r) {
  try {
    auto v = json::Parse(r.body);
    if (v.is_object()) {
      if (auto it = v.get_object().find("error"); it != v.get_object().end() && it->value().is_string()) {
        return std::string(it->value().get_string());
      }
    }
  } catch (const std::exception&) {
  }
  return format::Sprintf("HTTP %d %s", r.status, r.body.substr(0, 200));
}

}  // namespace

bool IsIdentifierForm(std::string_view id) {
  // all_of is true for an empty range, hence the separate test that refuses an empty id.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

Influx::Influx(std::string db_name, int64_t timeout_seconds, settings::Influx config)
    : cfg_(std::move(config)), database_(std::move(db_name)), timeout_(std::chrono::seconds(timeout_seconds)) {
  cfg_.protocol = Upper(cfg_.protocol);
  // autogen is the policy influxd gives a new database by default; the name goes into both writes
  // and SHOW FIELD KEYS.
  if (cfg_.retention_policy.empty()) cfg_.retention_policy = "autogen";
  const bool udp = cfg_.protocol == "UDP";
  if (cfg_.sharding && cfg_.create_database_sql.empty()) {
    throw Error("TSDB.Influx.Sharding 需要设置 TSDB.Influx.CreateDatabaseSql");
  }
  if (cfg_.sharding && udp) {
    throw Error("TSDB.Influx.Sharding 不能与 TSDB.Influx.Protocol UDP 同时使用: UDP数据报不带数据库名");
  }
  // VerifyDB uses this text as a Sprintf format with the quoted project as its one argument, so
  // the count of percent signs has to match.
  if (cfg_.sharding && std::count(cfg_.create_database_sql.begin(), cfg_.create_database_sql.end(), '%') != 1) {
    throw Error("TSDB.Influx.CreateDatabaseSql 须含一个 %s 代表项目ID");
  }
  if (!cfg_.username.empty()) {
    authorization_ = "Basic " + crypto::Base64Encode(cfg_.username + ":" + cfg_.password);
  }
  // In UDP mode addr is the datagram target, so statements and the ping need http_addr.
  http_base_ = TrimSlash(udp ? cfg_.http_addr : cfg_.addr);
  http_ = std::make_unique<http_client::Client>();
  if (udp) {
    try {
      udp_ = std::make_unique<UdpWriter>(cfg_.addr);
    } catch (const std::exception& e) {
      throw Error(format::Sprintf("创建Influx udp客户端错误: %s", e.what()));
    }
  }
  // The ping proves the HTTP address only; datagrams bring no reply that could confirm the UDP
  // one.
  try {
    Ping(http_base_);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf(udp ? "Influx的http客户端Ping错误: %s" : "Influx客户端Ping错误: %s", e.what()));
  }
}

Influx::~Influx() { Close(); }

// The destructor calls this too, so after an explicit Close the writer's Close runs a second time.
void Influx::Close() {
  if (udp_) udp_->Close();
}

void Influx::Ping(const std::string& base) {
  http_client::Request r;
  r.method = "GET";
  r.url = base + "/ping";
  r.timeout = kPingLimit;
  if (!authorization_.empty()) r.headers.emplace_back("Authorization", authorization_);
  auto answer = http_->Do(r);
  if (answer.status != 204 && answer.status != 200) throw Error(AnswerError(answer));
}

std::string Influx::Database(const std::string& project) const { return cfg_.sharding ? project : database_; }

std::string Influx::Measurement(const std::string& project, const std::string& model_id) const {
  return cfg_.sharding ? InfluxShardedMeasurement(model_id) : InfluxMeasurement(project, model_id);
}

std::vector<StatementResult> Influx::Statement(const std::string& database, const std::string& text,
                                               int64_t max_values) {
  http_client::Request r;
  r.method = "POST";
  r.url = http_base_ + "/query";
  r.timeout = timeout_;
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  if (!authorization_.empty()) r.headers.emplace_back("Authorization", authorization_);
  // Both values are encoded, so an "&" or "=" inside a statement stays part of q.
  r.body = "db=" + PercentEncode(database) + "&q=" + PercentEncode(text) +
           "&chunked=true&chunk_size=" + std::to_string(kChunkRows);
  AnswerReader reader(max_values);
  std::string error_body;
  http_client::Response answer;
  try {
    answer = http_->Stream(r, [&](std::string_view piece) {
      // The pieces go to the reader and are not kept, so the first 4096 bytes are set aside here
      // for the error text of a failed request.
      if (error_body.size() < 4096) error_body.append(piece.substr(0, 4096 - error_body.size()));
      return reader.Feed(piece);
    });
  } catch (const http_client::Error& e) {
    throw Error(e.what());
  }
  // The cap is tested first because a stream stopped by Feed leaves an incomplete answer, which
  // Finish is not meant to judge as JSON. A cap of 0 means none.
  if (max_values > 0 && reader.values() > max_values) throw TooManyValues(reader.values(), max_values);
  if (answer.status != 200) {
    answer.body = error_body;
    throw Error(AnswerError(answer));
  }
  return reader.Finish();
}

std::vector<StatementResult> Influx::Query(const std::string& project, const std::string& statement,
                                           int64_t max_values) {
  // Only with sharding does the project name the database; in the shared layout it has no effect
  // on a query.
  if (cfg_.sharding && !IsIdentifierForm(project)) throw Error("项目ID不能作为数据库名: " + project);
  return Statement(Database(project), statement, max_values);
}

void Influx::VerifyDB(const std::string& project) {
  if (!IsIdentifierForm(project)) throw Error("项目ID不能作为数据库名: " + project);
  // Held during the request as well, so two first writes of one project send a single creation;
  // writes of other projects wait meanwhile.
  std::lock_guard lock(databases_lock_);
  if (databases_.count(project) != 0) return;
  try {
    const std::string text = format::Sprintf(cfg_.create_database_sql, QuoteIdentifier(project));
    Statement(project, text, 0);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("创建数据库 %s 错误,%s", project, e.what()));
  }
  // Reached only when the creation succeeded, since a refused statement throws from Statement; a
  // failure is therefore tried again on the next call.
  databases_.insert(project);
}

std::map<std::string, std::vector<std::string>> Influx::QueryField(const std::string& project,
                                                                   const std::string& model_id) {
  if (cfg_.sharding) VerifyDB(project);
  const std::string text = "SHOW FIELD KEYS FROM " + QuoteIdentifier(cfg_.retention_policy) + "." +
                           QuoteIdentifier(Measurement(project, model_id));
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& result : Statement(Database(project), text, 0)) {
    for (const auto& s : result.series) {
      for (const auto& row : s.values) {
        // Each row is a field name and its type; a name listed with several types collects them
        // all.
        if (row.size() >= 2 && row[0].is_string() && row[1].is_string()) {
          out[std::string(row[0].get_string())].push_back(std::string(row[1].get_string()));
        }
      }
    }
  }
  return out;
}

std::vector<StatementResult> Influx::QueryFilter(const std::string&, const std::vector<json::object>&) { return {}; }

void Influx::WriteHttp(const std::string& database, std::string lines) {
  http_client::Request r;
  r.method = "POST";
  // The precision must match the millisecond stamps of AppendLine: read as nanoseconds, influxd's
  // default, 5000 would be 5 microseconds instead of 5 seconds.
  r.url = http_base_ + "/write?db=" + PercentEncode(database) + "&rp=" + PercentEncode(cfg_.retention_policy) +
          "&precision=ms";
  r.timeout = timeout_;
  if (!authorization_.empty()) r.headers.emplace_back("Authorization", authorization_);
  r.body = std::move(lines);
  http_client::Response answer;
  try {
    answer = http_->Do(r);
  } catch (const http_client::Error& e) {
    throw Error(e.what());
  }
  if (answer.status != 204 && answer.status != 200) throw Error(AnswerError(answer));
}

void Influx::Write(const std::string& project, const std::vector<Row>& rows) {
  if (cfg_.sharding) VerifyDB(project);
  std::string lines;
  // All rows are formatted before anything is sent, so one row that AppendLine refuses stops the
  // whole call.
  for (const auto& row : rows) AppendLine(lines, Measurement(project, row.table_name), row);
  if (lines.empty()) return;
  try {
    if (udp_) {
      udp_->Send(lines);
    } else {
      // WriteHttp takes its own copy, because the catch below still logs the text.
      WriteHttp(Database(project), lines);
    }
  } catch (const Error&) {
    logger::Debugf("时序存储数据: %s", lines);
    throw;
  }
}

}  // namespace tsdb::influxdb
