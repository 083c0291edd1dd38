// The model domain's objects, built once from the shared SQL client: the three layout
// caches and the store over them.
#pragma once

#include <memory>

#include "lib/app/cleanup.h"

namespace db {
class Client;
}

namespace model {
namespace layout {
struct LayoutCaches;
}
namespace store {
class TableSchema;
}

struct Module {
  std::shared_ptr<layout::LayoutCaches> caches;
  std::shared_ptr<store::TableSchema> store;
};

// Builds the module into `m`, which outlives the chain; its clean-up lets go of the store
// and the caches, so that nothing reaches the SQL client once it is closed.
void BuildModule(Module& m, std::shared_ptr<db::Client> db, app::CleanupChain& cleanup);

}  // namespace model
