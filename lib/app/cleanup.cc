/*
 * Keeps the clean-up steps as a stack: adding pushes on the back and running pops from the back,
 * so what was built last is closed first.
 */
#include "lib/app/cleanup.h"

#include <exception>

#include "lib/log/logger.h"

namespace app {

void CleanupChain::Add(std::string name, std::function<void()> cleanup) {
  steps_.push_back({std::move(name), std::move(cleanup)});
}

void CleanupChain::Add(CleanupChain&& other) {
  for (auto& s : other.steps_) steps_.push_back(std::move(s));
  // The moved-from steps still count as elements; without the clear, the other chain's destructor
  // would run them too.
  other.steps_.clear();
}

std::vector<std::string> CleanupChain::Names() const {
  std::vector<std::string> names;
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) names.push_back(it->name);
  return names;
}

void CleanupChain::Run() noexcept {
  while (!steps_.empty()) {
    Step step = std::move(steps_.back());
    // Taken off before it runs, so a step that throws is not tried again.
    steps_.pop_back();
    try {
      step.run();
    } catch (const std::exception& e) {
      logger::Errorf("关闭%s失败: %v", step.name, e);
    } catch (...) {
      logger::Errorf("关闭%s失败", step.name);
    }
  }
}

}  // namespace app
