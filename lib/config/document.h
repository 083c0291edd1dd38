// Decoding of one configuration document by the extension of its name.
#pragma once

#include <string>
#include <string_view>

#include "lib/config/tree.h"

namespace config {

// The text after the last "." of `name`; empty when there is none.
std::string_view ExtensionOf(std::string_view name);

// Decodes `text` as JSON ("json") or YAML ("yaml"). The top level must be a map (an empty
// document gives an empty map). Other extensions and bad text throw config::Error
// naming `source`. YAML scalars stay text (the decoder converts them by field type), so a
// value such as 0123 or 1e3 in a text field reads exactly as written; "~", "null" and an
// empty value are null.
Tree DecodeDocument(std::string_view extension, std::string_view text, const std::string& source);

}  // namespace config
