// Building the time-series client from its settings. Only the composition root
// (core/app), tests and benchmarks include this header.
#pragma once

#include <functional>
#include <memory>

#include "lib/tsdb/settings.h"
#include "lib/tsdb/tsdb.h"

namespace tsdb {

struct Built {
  std::shared_ptr<TSDB> client;
  std::function<void()> cleanup;  // closes the backend's connections
};

// The client chosen by the upper-cased DBType: InfluxDB 2.x for "INFLUX2", TDengine for
// "TDENGINE", Cassandra for "CASSANDRA", InfluxDB 1.x for any other type. MaxConn 0
// reaches the backends as 1.
// A backend that cannot be built or reached throws its Error.
Built NewTSDB(settings::TSDB config);

}  // namespace tsdb
