// Text of loose values, as relation ids taken from generic objects need it, and the
// byte-list type whose JSON form is a list of numbers.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace entity {

// A scalar as text: null gives "", integers decimal, booleans "true"/"false", a text
// itself, a double its shortest plain decimal (no exponent, no trailing zeros); objects
// and lists give "".
std::string ToString(const boost::json::value& v);

// The shortest plain decimal that reads back as the same double: 3, 1.5, and 1e21 as a
// 1 followed by 21 zeros.
std::string PlainDecimal(double v);

// Binary values of run-time record fields of type "bytes". Their JSON form is a list of
// numbers 0-255 ([0,255,16]) rather than base64 text; an absent list is null.
using CustomBytes = std::vector<uint8_t>;
std::string MarshalCustomBytes(const std::optional<CustomBytes>& bytes);

}  // namespace entity
