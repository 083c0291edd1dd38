// The InfluxDB 1.x backend: statements and writes over the HTTP API (writes optionally as
// UDP datagrams), in one shared database with a measurement per project and model, or in
// one database per project ("sharding"), created on first use.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "lib/tsdb/settings.h"
#include "lib/tsdb/tsdb.h"

namespace http_client {
class Client;
}

namespace tsdb::influxdb {

class UdpWriter;

class Influx final : public TSDB {
 public:
  // Checks the settings and pings the store (10 s); throws Error naming what failed.
  // Sharding needs CreateDatabaseSql and HTTP writes (a datagram names no database).
  Influx(std::string db_name, int64_t timeout_seconds, settings::Influx config);
  ~Influx() override;

  std::vector<StatementResult> Query(const std::string& project, const std::string& statement,
                                     int64_t max_values = 0) override;
  std::map<std::string, std::vector<std::string>> QueryField(const std::string& project,
                                                             const std::string& model_id) override;
  // Not served by this backend: an empty list.
  std::vector<StatementResult> QueryFilter(const std::string& project, const std::vector<json::object>& filters) override;
  void Write(const std::string& project, const std::vector<Row>& rows) override;
  void Close();

  // The database and the measurement of a project's model in the configured layout.
  std::string Database(const std::string& project) const;
  std::string Measurement(const std::string& project, const std::string& model_id) const;

 private:
  std::vector<StatementResult> Statement(const std::string& database, const std::string& text, int64_t max_values);
  void Ping(const std::string& base);
  void VerifyDB(const std::string& project);
  void WriteHttp(const std::string& database, std::string lines);

  settings::Influx cfg_;
  std::string database_;
  std::string http_base_;  // statements (and HTTP writes)
  std::string authorization_;  // the Basic header, empty without a user
  std::chrono::milliseconds timeout_;
  std::unique_ptr<http_client::Client> http_;
  std::unique_ptr<UdpWriter> udp_;
  std::mutex databases_lock_;
  std::set<std::string> databases_;  // projects whose database this process created
};

// A project id that may name a database: letters, digits, "_" and "-".
bool IsIdentifierForm(std::string_view id);
// The text between double quotes with `"` and `\` escaped, as InfluxQL reads identifiers.
std::string QuoteIdentifier(std::string_view name);

}  // namespace tsdb::influxdb
