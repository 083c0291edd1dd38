// Number texts shared by the JSON writers and the record conversions.
#pragma once

#include <cstddef>
#include <string>

namespace json {

// Shortest text that reads back to the same double, in plain notation unless the decimal
// exponent is below -6 or is 21 or more, where exponent notation is used: 1e+21, 1e-7,
// 1.5e-7, 0.000001, 123456789, -0. Throws std::invalid_argument for NaN and infinities.
std::string FormatDouble(double v);
void AppendDouble(std::string& out, double v);

// FormatDouble written at p, which has room for kMaxDoubleLength bytes; returns the end.
inline constexpr size_t kMaxDoubleLength = 32;
char* WriteDouble(char* p, double v);

// Shortest text that reads back to the same double, always plain: no exponent and no
// trailing zeros (3, 1.5, 1e21 as "1" and 21 zeros, 1e-7 as "0.0000001").
// NaN and infinities give "NaN", "+Inf" and "-Inf".
std::string FormatPlainDouble(double v);

}  // namespace json
