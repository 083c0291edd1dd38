// The InfluxDB 1.x answer, whole or in chunks of one JSON object each. Any bytes are read or
// refused with the store's error; cut into pieces anywhere the same bytes read the same, and
// no statement of a read answer carries an error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/json/json.h"
#include "lib/tsdb/influxdb/answer.h"

namespace {

// The results as text, or the refusal's.
std::string Read(std::string_view input, size_t piece) {
  tsdb::influxdb::AnswerReader reader(0);
  try {
    for (size_t at = 0; at < input.size(); at += piece) reader.Feed(input.substr(at, piece));
    std::string out;
    for (const auto& r : reader.Finish()) {
      fuzz::Check(r.error.empty(), "a read answer has no statement error", input);
      out += std::to_string(r.statement_id) + "\n";
      for (const auto& s : r.series) {
        try {
          out += json::Marshal(tsdb::SeriesJson(s)) + "\n";
        } catch (const std::invalid_argument&) {  // a number without a JSON form
          out += "unwritable\n";
        }
      }
      for (const auto& m : r.messages) out += m.level + " " + m.text + "\n";
    }
    return out;
  } catch (const tsdb::Error& e) {
    return std::string("refused: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::Text(data, size);
  const std::string whole = Read(input, input.size() + 1);
  const size_t piece = input.empty() ? 1 : size_t(static_cast<unsigned char>(input[0]) % 13) + 1;
  fuzz::Check(Read(input, piece) == whole, "pieces read as the whole", input);
  return 0;
}
