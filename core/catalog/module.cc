#include "core/catalog/module.h"

#include "core/catalog/reads.h"

namespace catalog {

std::shared_ptr<app::Module> NewStoreModule(app::Graph& graph) {
  graph.Offer<store::Reads>(store::NewReads(graph.db));
  return std::make_shared<app::Module>();
}

}  // namespace catalog
