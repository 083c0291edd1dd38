// Whether a text has the shape a test expects (an id, a time stamp, a log line), by an
// ECMAScript regular expression. The matching is compiled once here: a std::regex in a test
// unit costs its compile more than the rest of a typical test file.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// Whether the whole of `text` matches `pattern` (std::regex_match).
bool FullMatch(std::string_view text, const std::string& pattern);

}  // namespace testing_support
