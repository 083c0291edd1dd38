/*
 * Answers the flows of one project and type from a process table, and on a miss queries the data
 * acquisition and keeps the list, even an empty one.
 */
#include "lib/cache/flow_cache.h"

#include "lib/cache/failures.h"
#include "lib/entity/kinds.h"

namespace cache {

FlowCache::FlowCache(Sources sources) : sources_(std::move(sources)), flows_(sources_.clock) {}

FlowList FlowCache::GetByType(std::string_view project, std::string_view type) {
  const ProcessKey key{project, type};
  if (auto hit = flows_.Get(key)) return *hit;
  // Declared outside the try blocks so the handler can still pass on what the query put into it.
  json::value list;
  try {
    // The inner block adds the query step's message and the outer one the method's, so "down"
    // becomes "按类型查询流程错误,查询接口错误,down".
    try {
      sources_.data->Query(ctx::Background(), "flow", project,
                           QueryOfAllColumns(json::object{{"type", json::string(type)}}, entity::FlowSchema()), &list);
    } catch (const std::exception& e) {
      Fail("查询接口错误,%s", e);
    }
  } catch (const std::exception& e) {
    throw PartialListError(format::Sprintf("按类型查询流程错误,%s", e), DocumentsOf(list));
  }
  auto flows = std::make_shared<const std::vector<json::object>>(DocumentsOf(list));
  flows_.Set(key, flows);
  return flows;
}

}  // namespace cache
