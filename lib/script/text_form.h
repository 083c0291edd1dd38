// The text form of loose values, as messages and joined templates write them: texts as
// they stand, integers in decimal, doubles in the shortest form (exponent form below 1e-4
// and from 1e6: 1.234567e+06, 1e-05), true/false, <nil>, map[k:v ...] with keys in
// ascending order, [a b ...].
#pragma once

#include <string>

#include "lib/json/json.h"

namespace script {

std::string TextForm(const json::value& v);
void AppendTextForm(std::string& out, const json::value& v);

// The double alone in that form ("NaN", "+Inf", "-Inf" for the special values).
std::string FloatText(double d);

}  // namespace script
