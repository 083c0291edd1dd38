// The text cells of a store's answer as the service hands them on: a local date and time
// ("YYYY-MM-DD HH:MM:SS" with one to three fraction digits) becomes the same instant's
// wall-clock time at UTC+8, "YYYY-MM-DDTHH:MM:SS.mmm+08:00"; any other text loses its NUL
// characters.
#pragma once

#include <string>
#include <string_view>

namespace tsdb {

std::string AnswerText(std::string_view text);

}  // namespace tsdb
