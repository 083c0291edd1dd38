// The interpreter's options go through its GLib interface, the only public one that sets
// them; its headers stay in this file.
#include <jsc/jsc.h>

#include <mutex>

#include "lib/log/logger.h"
#include "lib/script/jsc.h"

namespace script::jsc {

void ConfigureInterpreter() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!jsc_options_set_boolean("usePollingTraps", TRUE)) {
      logger::Warnf("脚本引擎选项usePollingTraps设置失败，死循环脚本可能无法按时终止");
    }
  });
}

}  // namespace script::jsc
