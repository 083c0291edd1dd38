/*
 * Compiles the pattern anew on each call; a malformed one throws std::regex_error.
 */
#include "lib/testing/pattern.h"

#include <regex>

namespace testing_support {

bool FullMatch(std::string_view text, const std::string& pattern) {
  return std::regex_match(text.begin(), text.end(), std::regex(pattern));
}

}  // namespace testing_support
