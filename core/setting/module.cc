#include "core/setting/module.h"

#include "core/setting/logic.h"

namespace setting {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  graph.Offer(logic::NewSetting(graph.db));
  return std::make_shared<app::Module>();
}

}  // namespace setting
