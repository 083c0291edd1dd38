/*
 * Picks the PointWrites for a graph: one already offered there wins, and only without it is one
 * built on the graph's database and the cache.
 */
#include "core/frame/module/module.h"
#include "core/record/face/point_writes.h"

namespace record::face {

std::shared_ptr<PointWrites> PointWritesOf(frame::Graph& graph, std::shared_ptr<cache::RecordCache> cached) {
  if (auto offered = graph.Find<PointWrites>()) return offered;
  return NewPointWrites(graph.db, std::move(cached));
}

}  // namespace record::face
