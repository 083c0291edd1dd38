// Path queries over JSON text: steps separated by "." name object members, matched
// literally ("#" and "$" are ordinary characters), and on arrays element indices in
// decimal. A path whose first step is empty (one that begins with ".") finds nothing.
// Answers point into the queried text, so a value's JSON text stays as it was written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace expr::jsonpath {

// The JSON text of the value at path, or nullopt when the path reaches nothing (a JSON
// null is a value).
std::optional<std::string_view> Get(std::string_view json_text, std::string_view path);

// The value of a JSON text with every number as a double (the typed form of variables);
// a text that does not read as JSON is that text.
json::value Typed(std::string_view raw);

// The text form of a query result: a string as it stands, a plain integer as written,
// other numbers in the shortest decimal form without exponent, true/false, "" for null or
// nothing, objects and arrays as their JSON text.
std::string Text(std::optional<std::string_view> raw);

}  // namespace expr::jsonpath
