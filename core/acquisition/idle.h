// The answer of the members the data acquisition does not carry out in process: a plain
// error, so that no caller takes a write that did not happen for a done one.
#pragma once

#include <string_view>

namespace acquisition::logic {

[[noreturn]] void NotServedInProcess(std::string_view operation);

}  // namespace acquisition::logic
