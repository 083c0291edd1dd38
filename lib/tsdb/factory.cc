/*
 * Turns one settings value into a time-series client paired with a function that shuts it down,
 * trying three type names in turn and falling back to InfluxDB 1.x.
 */
#include "lib/tsdb/factory.h"

#include <algorithm>
#include <cctype>

#include "lib/tsdb/cassandra/client.h"
#include "lib/tsdb/influxdb/client.h"
#include "lib/tsdb/influxdb_v2/client.h"
#include "lib/tsdb/tdengine/client.h"

namespace tsdb {

Built NewTSDB(settings::TSDB config) {
  if (config.max_conn == 0) config.max_conn = 1;
  std::string type = config.db_type;
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  if (type == "INFLUX2") {
    return {std::make_shared<influxdb_v2::Influx2>(config.db_name, config.timeout, config.influx2), [] {}};
  }
  if (type == "TDENGINE") {
    return {std::make_shared<tdengine::TDengine>(config.tdengine, config.db_name, config.max_conn, config.timeout), [] {}};
  }
  if (type == "CASSANDRA") {
    return {std::make_shared<cassandra::Cassandra>(config.cassandra, config.db_name, config.max_conn, config.timeout), [] {}};
  }
  auto influx = std::make_shared<influxdb::Influx>(config.db_name, config.timeout, config.influx);
  // The lambda holds its own shared_ptr, so the client is still alive for Close even if Built's
  // client was reset first. The other backends get an empty lambda, so cleanup can be called
  // whatever the type.
  return {influx, [influx] { influx->Close(); }};
}

}  // namespace tsdb
