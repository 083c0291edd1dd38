/*
 * Forwards each text conversion to the JSON module or the time helpers and supplies the local zone
 * where one is needed.
 */
#include "lib/entity/text_seam.h"

#include "lib/json/json.h"
#include "lib/util/time_text.h"

namespace entity::seam {

// The leading :: matters: other files alias json to boost::json inside namespace entity, and the
// global module is meant here.
std::string Marshal(const boost::json::value& v) { return ::json::Marshal(v); }

std::string MarshalOrdered(const boost::json::value& v) { return ::json::MarshalOrdered(v); }

boost::json::value Parse(std::string_view text) { return ::json::Parse(text); }

Time ParseLocalTime(std::string_view text) {
  return *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
}

std::string FormatRfc3339(const Time& t) {
  // Whole seconds: the fraction is dropped.
  return util::timex::FormatRFC3339(t.Add(-std::chrono::nanoseconds(t.Fields().nanosecond)));
}

Time Now() { return Time::Now(util::timex::SystemNow, util::timex::Zone::Local()); }

}  // namespace entity::seam
