#include "core/model/module.h"

#include "core/model/layout_cache.h"
#include "core/model/store.h"

namespace model {

void BuildModule(Module& m, std::shared_ptr<db::Client> db, app::CleanupChain& cleanup) {
  m.caches = std::make_shared<layout::LayoutCaches>();
  m.store = std::make_shared<store::TableSchema>(std::move(db), m.caches);
  cleanup.Add("模型存储", [&m] {
    m.store.reset();
    m.caches.reset();
  });
}

}  // namespace model
