#include "core/app/stores/unique_indexes.h"

namespace app {

std::shared_ptr<frame::Module> NewUniqueIndexModule(frame::Graph& graph) {
  AddMissingUniqueIndexes(*graph.db);
  return std::make_shared<frame::Module>();
}

}  // namespace app
