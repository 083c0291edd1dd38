// The REST answer of one statement: {"code": 0, "column_meta": [[name, type, length], ...],
// "data": [[...], ...], "rows": n}, or {"code": n, "desc": text} for a refusal.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace tsdb::tdengine {

struct Column {
  std::string name, type;
  int64_t length = 0;
};

struct Answer {
  int64_t code = 0;
  std::string desc;
  std::vector<Column> columns;
  std::vector<json::array> data;  // each positional against the columns
  int64_t rows = 0;
};

// Throws std::runtime_error naming what is not of that shape.
Answer ParseAnswer(std::string_view body);

}  // namespace tsdb::tdengine
