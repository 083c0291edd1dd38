#include "core/model/module.h"

#include "core/model/layout_cache.h"
#include "core/model/store.h"

namespace model {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  auto m = std::make_shared<Module>(graph.db);
  graph.Offer(m->store());
  return m;
}

Module::Module(std::shared_ptr<db::Client> db)
    : caches_(std::make_shared<layout::LayoutCaches>()),
      store_(std::make_shared<store::TableSchema>(std::move(db), caches_)) {}

void Module::Close() {
  store_.reset();
  caches_.reset();
}

}  // namespace model
