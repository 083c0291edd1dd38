// The flows of one type, in process only for 60 seconds (a changed flow reaches the flow
// triggers within a minute); asked of the data acquisition with `Query` "flow".
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/cache/document.h"
#include "lib/cache/process_table.h"
#include "lib/cache/sources.h"

namespace cache {

using FlowList = std::shared_ptr<const std::vector<json::object>>;

class FlowCache {
 public:
  explicit FlowCache(Sources sources);

  // The flows of the type, an empty list kept like any other. A failure throws
  // PartialListError "按类型查询流程错误,查询接口错误,%s".
  FlowList GetByType(std::string_view project, std::string_view type);

 private:
  Sources sources_;
  ProcessTable<FlowList> flows_;
};

}  // namespace cache
