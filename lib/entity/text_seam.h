// The JSON text and time text that the conversions use, in one place so that the record
// kinds do not depend on how the JSON module and the time helpers spell their calls.
#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "lib/entity/row.h"

namespace entity::seam {

// Compact JSON text of a generic value (object members in byte order of their keys).
std::string Marshal(const boost::json::value& v);
// Compact JSON text with object members in insertion order (typed value records).
std::string MarshalOrdered(const boost::json::value& v);
// Reads JSON text; throws std::exception with the reader's message.
boost::json::value Parse(std::string_view text);

// Reads a document time text as clock time of the process's local zone: the layout is
// detected from the text's length and markers, and a trailing "Z" or offset is matched but
// not applied. Throws std::runtime_error with the parser's message.
Time ParseLocalTime(std::string_view text);
// RFC 3339 text in whole seconds, in the offset the value carries ("Z" at offset 0).
std::string FormatRfc3339(const Time& t);
// The current time in the local zone.
Time Now();

}  // namespace entity::seam
