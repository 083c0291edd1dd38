// Text placed inside HTML that the front end renders: the five characters that could open
// a tag, an attribute or an entity are written as entities.
#pragma once

#include <string>
#include <string_view>

namespace util::html {

std::string Escape(std::string_view text);

}  // namespace util::html
