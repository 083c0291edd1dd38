/*
 * Builds modules in the given order, queueing each one's Close before the next build can throw.
 */
#include "core/app/module/module.h"

namespace app {

std::vector<std::shared_ptr<Module>> BuildModules(const std::vector<ModuleEntry>& order, Graph& graph,
                                                  CleanupChain& cleanup) {
  std::vector<std::shared_ptr<Module>> built;
  for (const auto& entry : order) {
    std::shared_ptr<Module> module = entry.build(graph);
    // The captured pointer keeps the module alive for its Close when a later build throws and
    // `built` is destroyed.
    cleanup.Add(entry.name, [module] { module->Close(); });
    built.push_back(std::move(module));
  }
  return built;
}

}  // namespace app
