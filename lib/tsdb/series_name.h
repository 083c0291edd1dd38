// The one name each store gives a model's series, used by every writer, reader, field
// listing and script, so that no builder forms a name of its own. The forms are what
// stored data and peers already use.
#pragma once

#include <string>
#include <string_view>

namespace tsdb {

// InfluxDB (1.x and 2.x) with projects sharing one database: project + "_" + model.
std::string InfluxMeasurement(std::string_view project, std::string_view model);
// InfluxDB with one database per project (`Sharding`): the model alone.
std::string InfluxShardedMeasurement(std::string_view model);
// Cassandra: "s_" + project + "_" + model, one table per project and model.
std::string CassandraTable(std::string_view project, std::string_view model);
// TDengine: one database per project, one super table per model in it.
std::string TdengineDatabase(std::string_view project);
std::string TdengineSuperTable(std::string_view model);

}  // namespace tsdb
