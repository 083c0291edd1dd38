// The InfluxDB line protocol: one line per point, names and tag values escaped as the
// protocol requires, so that caller text lands as the name or value it is.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/tsdb/tsdb.h"

namespace tsdb::influxdb {

// Appends the point's line (with its "\n") in millisecond precision. Numbers are written
// as floats (a JSON integer and a decimal share one field type), texts quoted, booleans
// as true/false, lists and objects as their JSON text; null fields and empty tag values
// are left out. Throws Error for a measurement, key or tag value holding a newline or
// another control character or a backslash, an empty name, a value that is not finite, or a point
// without a field.
void AppendLine(std::string& out, std::string_view measurement, const Row& row);

}  // namespace tsdb::influxdb
