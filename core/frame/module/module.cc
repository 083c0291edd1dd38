/*
 * Builds modules in order, telling the graph whose build is running so that empty Finds are noted
 * under that name.
 */
#include "core/frame/module/module.h"

namespace frame {

std::vector<std::shared_ptr<Module>> BuildModules(const std::vector<ModuleEntry>& order, Graph& graph,
                                                  app::CleanupChain& cleanup) {
  std::vector<std::shared_ptr<Module>> built;
  for (const auto& entry : order) {
    graph.Building(entry.name);
    std::shared_ptr<Module> module;
    try {
      module = entry.build(graph);
    } catch (...) {
      graph.Building("");
      throw;
    }
    // Reached only once the build succeeded; the captured pointer keeps the module alive for its
    // Close.
    cleanup.Add(entry.name, [module] { module->Close(); });
    built.push_back(std::move(module));
  }
  graph.Building("");
  return built;
}

}  // namespace frame
