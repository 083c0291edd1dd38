// The answer of a model operation whose flow is not built yet: 501.
#pragma once

namespace model::logic {

[[noreturn]] void NotYet(const char* operation);

}  // namespace model::logic
