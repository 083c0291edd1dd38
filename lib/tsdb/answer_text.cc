/*
 * Rewrites a text cell by its shape. NUL characters go first, then cheap tests on colon, length
 * and separators decide whether a date parse is worth trying; text that fails a test or the parse
 * comes back otherwise unchanged.
 */
#include "lib/tsdb/answer_text.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "lib/util/time_zone.h"

namespace tsdb {

std::string AnswerText(std::string_view text) {
  std::string plain;
  for (char ch : text) {
    if (ch != '\0') plain += ch;
  }
  if (plain.find(':') == std::string::npos) return plain;
  // "2006-01-02 15:04:05" and a fraction of one to three digits.
  if (plain.size() < 21 || plain.size() > 23 || plain[10] != ' ' || plain[19] != '.') return plain;
  // Kept as digits and put back after the conversion, which handles whole seconds only:
  // "2024-01-02 03:04:05.5" ends in ".500+08:00".
  std::string fraction = plain.substr(20);
  if (!std::all_of(fraction.begin(), fraction.end(), [](unsigned char c) { return std::isdigit(c); })) return plain;
  while (fraction.size() < 3) fraction += '0';  // ".5" is half a second
  try {
    auto t = util::timex::ConvertStringToTime(util::timex::Layout("2006-01-02 15:04:05"), plain.substr(0, 19),
                                              util::timex::Zone::Local());
    static const util::timex::Zone utc8 = util::timex::Zone::Fixed("UTC+8", 8 * 3600);
    return util::timex::Format(t->In(utc8), util::timex::Layout("2006-01-02T15:04:05")) + "." + fraction + "+08:00";
  } catch (const std::exception&) {
    return plain;
  }
}

}  // namespace tsdb
