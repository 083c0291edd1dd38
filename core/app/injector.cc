#include "core/app/injector.h"

namespace app {

void BuildInjector(Injector& injector, CleanupChain& cleanup) {}

}  // namespace app
