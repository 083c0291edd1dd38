/*
 * Keeps the settings and contacts no server: queries return empty results, and writing one or more
 * rows throws.
 */
#include "lib/tsdb/influxdb_v2/client.h"

namespace tsdb::influxdb_v2 {

// Zero and negative timeouts both become 20 seconds, so the limit is always positive.
Influx2::Influx2(std::string db_name, int64_t timeout_seconds, settings::Influx2 config)
    : database_(std::move(db_name)),
      cfg_(std::move(config)),
      request_timeout_(timeout_seconds > 0 ? timeout_seconds : 20) {}

std::vector<StatementResult> Influx2::Query(const std::string&, const std::string&, int64_t) { return {}; }

std::map<std::string, std::vector<std::string>> Influx2::QueryField(const std::string&, const std::string&) { return {}; }

std::vector<StatementResult> Influx2::QueryFilter(const std::string&, const std::vector<json::object>&) { return {}; }

void Influx2::Write(const std::string&, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  throw Error("InfluxDB 2.x 时序库不保存修改的数据");
}

}  // namespace tsdb::influxdb_v2
