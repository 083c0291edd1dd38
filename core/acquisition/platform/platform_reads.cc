/*
 * Forwards the reads of other services' records to the remote operations. Most queries share one
 * signature, so they name their operation as a member pointer and go through Run; GetFlow and
 * QueryWarn have other parameters and call theirs directly. Project and ids arrive as views and
 * are copied into strings, as the operations take string references. Nothing is caught here, so a
 * failure reaches the caller as the operation threw it.
 */
#include "core/acquisition/platform/platform_reads.h"

#include <string>

#include "platform/ops/operations.h"

namespace acquisition::logic {

namespace {

using platform::ops::Operations;
using Count = int64_t (Operations::*)(const ctx::Context&, const std::string&, const platform::ops::Value&,
                                      platform::ops::Target);

class RemoteReads : public PlatformReads {
 public:
  RemoteReads(const Operations& operations, std::shared_ptr<const void> owner)
      : ops_(operations), owner_(std::move(owner)) {}

  // Gives back text where the queries give a count, so it cannot go through Run. Wrapping a
  // failure is left to the acquisition's Get.
  std::string GetFlow(const ctx::Context& c, std::string_view project, std::string_view id, Result result) override {
    return ops_.GetFlow(c, std::string(project), std::string(id), result);
  }
  int64_t QueryLog(const ctx::Context& c, std::string_view project, const json::value& query,
                   Result result) override {
    return Run(&Operations::QueryLog, c, project, query, result);
  }
  int64_t QueryFlow(const ctx::Context& c, std::string_view project, const json::value& query,
                    Result result) override {
    return Run(&Operations::QueryFlow, c, project, query, result);
  }
  int64_t QueryRule(const ctx::Context& c, std::string_view project, const json::value& query,
                    Result result) override {
    return Run(&Operations::QueryRule, c, project, query, result);
  }
  int64_t QueryReport(const ctx::Context& c, std::string_view project, const json::value& query,
                      Result result) override {
    return Run(&Operations::QueryReport, c, project, query, result);
  }
  int64_t QueryMessage(const ctx::Context& c, std::string_view project, const json::value& query,
                       Result result) override {
    return Run(&Operations::QueryMessage, c, project, query, result);
  }
  // The token and the archive choice travel as separate arguments beside the query, which the
  // Count signature has no room for.
  int64_t QueryWarn(const ctx::Context& c, std::string_view project, std::string_view token,
                    std::string_view archive, const json::value& query, Result result) override {
    return ops_.QueryWarn(c, std::string(project), std::string(token), std::string(archive), query, result);
  }
  int64_t QueryFlowTask(const ctx::Context& c, std::string_view project, const json::value& query,
                        Result result) override {
    return Run(&Operations::QueryFlowTask, c, project, query, result);
  }
  int64_t QueryReportCopy(const ctx::Context& c, std::string_view project, const json::value& query,
                          Result result) override {
    return Run(&Operations::QueryReportCopy, c, project, query, result);
  }

 private:
  // For QueryRule on project "p1" this calls ops_.QueryRule(c, "p1", query, result) and returns
  // its number unchanged. An operation with another signature does not convert to Count and fails
  // to compile.
  int64_t Run(Count call, const ctx::Context& c, std::string_view project, const json::value& query,
              Result result) {
    return (ops_.*call)(c, std::string(project), query, result);
  }

  // A copy, so the reference given to the constructor need not outlive it.
  Operations ops_;
  // Never read, only held. The pointer to const void hides the owner's type, yet still destroys it
  // properly; null is accepted when the caller keeps the services alive itself.
  std::shared_ptr<const void> owner_;
};

}  // namespace

std::shared_ptr<PlatformReads> NewPlatformReads(const Operations& operations, std::shared_ptr<const void> owner) {
  return std::make_shared<RemoteReads>(operations, std::move(owner));
}

}  // namespace acquisition::logic
