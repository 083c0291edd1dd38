// The InfluxDB 2.x backend: chosen by DBType "INFLUX2", it keeps its settings and serves
// no history (queries answer nothing) and no corrections (a write is refused, so nothing
// is reported as stored). Geo queries reach the Flux server of the `influx` section
// whatever the backend.
#pragma once

#include <chrono>
#include <string>

#include "lib/tsdb/settings.h"
#include "lib/tsdb/tsdb.h"

namespace tsdb::influxdb_v2 {

class Influx2 final : public TSDB {
 public:
  Influx2(std::string db_name, int64_t timeout_seconds, settings::Influx2 config);

  std::vector<StatementResult> Query(const std::string& project, const std::string& statement,
                                     int64_t max_values = 0) override;
  std::map<std::string, std::vector<std::string>> QueryField(const std::string& project,
                                                             const std::string& model_id) override;
  std::vector<StatementResult> QueryFilter(const std::string& project, const std::vector<json::object>& filters) override;
  // Throws Error: this backend keeps no corrections.
  void Write(const std::string& project, const std::vector<Row>& rows) override;

  const settings::Influx2& config() const { return cfg_; }
  // The limit of one request: `Timeout` seconds, else 20.
  std::chrono::seconds request_timeout() const { return request_timeout_; }

 private:
  std::string database_;
  settings::Influx2 cfg_;
  std::chrono::seconds request_timeout_;
};

}  // namespace tsdb::influxdb_v2
