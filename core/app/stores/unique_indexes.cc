#include "core/app/stores/unique_indexes.h"

namespace app {

std::shared_ptr<Module> NewUniqueIndexModule(Graph& graph) {
  AddMissingUniqueIndexes(*graph.db);
  return std::make_shared<Module>();
}

}  // namespace app
