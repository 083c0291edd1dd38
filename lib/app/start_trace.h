// A timestamped trace of the start-up, for finding what a start costs. With the
// environment variable CORE_START_TRACE set to a non-empty value other than "0", each
// step logs its own time and the time since the process started:
//
//   app::StartTrace::Step("读取配置");   // "启动步骤 读取配置：12.3ms，自进程启动 48.1ms"
//
// Without it a step costs one branch.
#pragma once

#include <string_view>

namespace app {

class StartTrace {
 public:
  // Marks the end of a step begun at the previous mark (or at the process start).
  static void Step(std::string_view name);
  static bool Enabled();
};

}  // namespace app
