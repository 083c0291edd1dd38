// Filling the placeholders of a message text from an error's data.
//
// A placeholder is "{{.key}}" (blanks inside the braces allowed, "{{.a.b}}" walks nested
// objects, "{{.}}" is the whole data). Values print as the %v verb does: texts as they
// are, numbers in their shortest form, objects and lists as JSON. A key the data lacks
// prints "<no value>". Anything else between braces is left as written.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace i18n {

std::string FillTemplate(std::string_view text, const json::value& data);

}  // namespace i18n
