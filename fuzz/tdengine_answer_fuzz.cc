// The REST answer of the time-series store's SQL statements. Any bytes are read or refused
// with a runtime_error; an answer read holds rows as wide as its columns, and every text
// cell converts without a throw.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/tsdb/tdengine/answer.h"
#include "lib/tsdb/tdengine/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::Text(data, size);
  tsdb::tdengine::Answer a;
  try {
    a = tsdb::tdengine::ParseAnswer(input);
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const auto& row : a.data) {
    fuzz::Check(row.size() == a.columns.size(), "rows are as wide as the columns", input);
    for (const auto& cell : row) {
      if (cell.is_string()) (void)tsdb::tdengine::AnswerText(cell.get_string());
    }
  }
  fuzz::Check(a.code != 0 || a.desc.empty(), "a success carries no refusal text", input);
  return 0;
}
