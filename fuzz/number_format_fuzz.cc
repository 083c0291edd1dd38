// Number format codes of workbook styles: the first line is the code, each further line a
// number to show (as the styles part and the cells give them). Any code shows any number
// and any text without a crash, and a number's text is bounded by the code's length.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/xlsx/number_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  std::string_view code = fuzz::NextLine(input);
  xlsx::NumberFormat format = xlsx::NumberFormat::Parse(code);
  format.FormatText(input.substr(0, 64));
  while (!input.empty()) {
    std::string_view line = fuzz::NextLine(input);
    double value = 0;
    std::from_chars(line.data(), line.data() + line.size(), value);
    for (bool date1904 : {false, true}) {
      std::string text = format.FormatNumber(value, date1904);
      fuzz::Check(text.size() <= 4096 + 32 * code.size(), "a number's text is bounded", text);
    }
  }
  return 0;
}
