/*
 * Builds a TableSchema store and hands it out through one of two interfaces; every call makes new
 * layout caches, so layouts cached through one result are unknown to another.
 */
#include "core/model/reads.h"

#include "core/model/store/layout_cache.h"
#include "core/model/store/store.h"

namespace model::store {

std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db) {
  return std::make_shared<TableSchema>(std::move(db), std::make_shared<layout::LayoutCaches>());
}

std::shared_ptr<RecordLayouts> NewRecordLayouts(std::shared_ptr<db::Client> db) {
  // The returned pointer addresses the layouts but counts references to the whole store.
  auto store = std::make_shared<TableSchema>(std::move(db), std::make_shared<layout::LayoutCaches>());
  // The layouts share the store's lifetime.
  return std::shared_ptr<RecordLayouts>(store, &store->layouts());
}

}  // namespace model::store
