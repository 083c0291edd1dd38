// Run-time diagnostics of the process under "<prefix>/pprof" (only when switched on):
// an index, the command line, process status, memory statistics and thread list.
#pragma once

#include <string>

#include "lib/http/engine.h"

namespace http {

void RegisterProfiling(Engine& engine, const std::string& base);

}  // namespace http
