#include "lib/util/condition_times.h"

#include <string_view>

#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "lib/util/time_zone.h"

namespace util::query {

void ReadConditionTimes(json::value* condition) { ReadConditionTimesAll(condition); }

bool ReadConditionTimesAll(json::value* condition) {
  if (!condition || !condition->is_object()) return true;
  const timex::Zone local = timex::Zone::Local();
  bool all = true;
  for (auto& member : condition->get_object()) {
    if (!member.value().is_string()) continue;
    std::string_view text = member.value().get_string();
    auto t = timex::TryParse(timex::FormatTimeFormat(text), text, local);
    if (t) {
      member.value() = json::string(timex::Format(t->In(local), timex::kDateTimeLayout));
    } else {
      all = false;
    }
  }
  return all;
}

}  // namespace util::query
