// The JSON reader with its own number conversion, and the writers over what it reads: any
// text is read or refused with std::invalid_argument, and a document that was read is
// written to text that reads back to the same document (every number the same double: a
// whole double is written as an integer), which writes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  json::value v;
  try {
    v = json::Parse(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  std::string sorted, ordered;
  try {
    sorted = json::Marshal(v);
    ordered = json::MarshalOrdered(v);
  } catch (const std::invalid_argument&) {
    return 0;  // a number beyond the double range has no JSON form
  }
  json::value back = json::Parse(ordered);
  fuzz::Check(json::MarshalOrdered(back) == ordered, "the ordered text is written again byte for byte", ordered);
  fuzz::Check(json::Marshal(json::Parse(sorted)) == sorted, "the sorted text is written again byte for byte", sorted);
  json::NumbersToDoubles(v);
  json::NumbersToDoubles(back);
  fuzz::Check(back == v, "the ordered text reads back to the document", ordered);
  return 0;
}
