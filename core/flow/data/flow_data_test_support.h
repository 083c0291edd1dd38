// The data acquisition of the flow tests and benchmarks: the flow reads and the invalid
// mark go to the flow service over the remote operations (a loopback fake in tests).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/cache/counting_data.h"
#include "platform/ops/operations.h"

namespace flow::testing {

// The flow reads and the invalid mark go to the flow service; the users, roles and
// records the caches read are the documents of CountingData.
class FlowData : public cache::testing::CountingData {
 public:
  explicit FlowData(platform::ops::Operations ops) : ops_(ops) {}
  int64_t Query(const ctx::Context& c, std::string_view kind, std::string_view project, const json::value& query,
                acquisition::Result result) override {
    if (kind == "flow") return ops_.QueryFlow(c, std::string(project), query, result);
    return CountingData::Query(c, kind, project, query, result);
  }
  void Update(const ctx::Context& c, std::string_view kind, std::string_view project, std::string_view id,
              const json::value& data, acquisition::Result result) override {
    if (kind != "flow") throw std::logic_error("the triggers write flows only");
    ops_.UpdateFlow(c, std::string(project), std::string(id), data, result);
  }
  // The record reads behind record filters, when the test binds them.
  void QueryData(const ctx::Context& c, std::string_view project, std::string_view table, const json::value& query,
                 acquisition::Result result) override {
    if (!records) throw std::runtime_error("数据接口暂不支持");
    json::value rows = records(c, project, table, query);
    if (result) *result = std::move(rows);
  }
  std::function<json::value(const ctx::Context&, std::string_view, std::string_view, const json::value&)> records;

 private:
  platform::ops::Operations ops_;
};

}  // namespace flow::testing
