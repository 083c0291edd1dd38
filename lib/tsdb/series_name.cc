/*
 * Builds series names by plain joining, without checks or quoting: project "p1" and model "m" give
 * "p1_m" for InfluxDB and "s_p1_m" for Cassandra.
 */
#include "lib/tsdb/series_name.h"

namespace tsdb {

std::string InfluxMeasurement(std::string_view project, std::string_view model) {
  std::string out(project);
  out += '_';
  out += model;
  return out;
}

std::string InfluxShardedMeasurement(std::string_view model) { return std::string(model); }

std::string CassandraTable(std::string_view project, std::string_view model) {
  return "s_" + InfluxMeasurement(project, model);
}

std::string TdengineDatabase(std::string_view project) { return std::string(project); }

std::string TdengineSuperTable(std::string_view model) { return std::string(model); }

}  // namespace tsdb
