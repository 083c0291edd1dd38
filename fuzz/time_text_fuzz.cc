// The time-text readers: a layout in the reference-date notation (the first line) and a
// text (the rest) read by it, by the layouts picked from the text's shape and as the
// document form; the time words of filters, alone and inside a filter document. A text is
// read or refused with the reader's error, never anything else, and a time that was read
// is written in the document form that reads back to the same time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/errors/errors.h"
#include "lib/json/json.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "lib/util/time_words.h"

namespace {

using util::timex::Layout;
using util::timex::Time;
using util::timex::Zone;

const Zone& Shanghai() {
  static const Zone zone = Zone::Named("Asia/Shanghai");
  return zone;
}

bool SameTime(const Time& a, const Time& b) {
  return a.whole_seconds() == b.whole_seconds() && a.nanosecond() == b.nanosecond();
}

// The document form of t reads back to t. Its offset is written in whole minutes, so a
// zone's local mean time of old dates (+08:05:43) is left out.
void CheckDocumentForm(const Time& t) {
  if (t.Fields().offset.seconds % 60 != 0) return;
  std::string text = util::timex::FormatRFC3339(t);
  Time back = util::timex::ParseRFC3339(text);
  fuzz::Check(SameTime(back, t), "the document form reads back to the same time", text);
}

void ReadByLayout(const Layout& layout, std::string_view text) {
  for (const Zone& zone : {Zone::UTC(), Shanghai()}) {
    std::optional<Time> t = util::timex::TryParse(layout, text, zone);
    if (!t) continue;
    util::timex::Format(*t, layout);
    CheckDocumentForm(*t);
  }
}

void ReadByShape(std::string_view text) {
  for (const Layout& layout : {util::timex::FormatTimeFormat(text), util::timex::FormatTimeFormatSlash(text),
                               util::timex::FormatTimeFormatMDY(text)}) {
    try {
      std::unique_ptr<Time> t = util::timex::ConvertStringToTime(layout, text, Shanghai());
      CheckDocumentForm(*t);
    } catch (const std::runtime_error&) {
    }
  }
  try {
    CheckDocumentForm(util::timex::ParseRFC3339(text));
  } catch (const std::runtime_error&) {
  }
}

void ReadWords(std::string_view text) {
  const Time now = Time::Date(2024, 3, 5, 14, 7, 9, 0, Shanghai());
  try {
    util::timeword::GenerateDynamicFormatTime(now, text);
  } catch (const errors::Error&) {
  } catch (const std::runtime_error&) {  // a plain time that does not parse
  }
  json::value filter;
  try {
    filter = json::Parse(text);
  } catch (const std::invalid_argument&) {
    return;
  }
  if (!filter.is_object()) return;
  const util::timeword::ColumnFormats columns = {{"createTime", "datetime"}, {"day", "date"}};
  util::timeword::FormatDynamicTimeRangeMap(&filter.get_object(), columns, [&] { return now.instant(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  Layout layout(fuzz::NextLine(text));
  fuzz::Check(Layout(layout.String()) == layout, "a layout reads back from its notation", layout.String());
  ReadByLayout(layout, text);
  ReadByShape(text);
  ReadWords(text);
  return 0;
}
