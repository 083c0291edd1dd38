/*
 * Carries creations and the flow update to the remote operations. Create looks the kind up in a
 * table that pairs it with an operation and a message, so a new kind needs a new row and no new
 * branch. The two methods report failures differently: Create mostly puts the failure's text into
 * the kind's message, while UpdateFlow leaves it to WrapFailure.
 */
#include "core/acquisition/platform/platform_writes.h"

#include <exception>
#include <string>

#include "core/acquisition/convention.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "platform/ops/operations.h"

namespace acquisition::logic {

namespace platform_writes_detail {

using platform::ops::Operations;
using CreateCall = void (Operations::*)(const ctx::Context&, const std::string&, const platform::ops::Value&,
                                        platform::ops::Target);

struct CreatedKind {
  std::string_view kind;
  CreateCall call;
  const char* failure;  // the message around the failure's text; null: 120180001 with the cause
};

// Each message has one %s for the failure's text. The null in the last row is a real choice,
// checked before formatting.
const CreatedKind kCreatedKinds[] = {
    {"report", &Operations::CreateReport, "调用报表存储grpc错误,%s"},
    {"warning", &Operations::CreateWarn, "调用报警存储grpc错误,%s"},
    {"flowTask", &Operations::CreateFlowTask, "调用流程任务存储grpc错误,%s"},
    {"flowBatch", &Operations::BatchCreateFlow, "调用流程批量存储grpc错误,%s"},
    {"ruleBatch", &Operations::BatchCreateRule, "调用报警规则批量grpc错误,%s"},
    {"reportBatch", &Operations::BatchCreateReport, "调用报表批量存储grpc错误,%s"},
    {"warningBatch", &Operations::BatchCreateWarn, "调用报警批量grpc错误,%s"},
    {"flowTaskBatch", &Operations::BatchCreateFlowTask, "调用流程任务批量grpc错误,%s"},
    {"reportCopyBatch", &Operations::BatchCreateReportCopy, "调用报表副本存储grpc错误,%s"},
    {"flowTriggerRecord", &Operations::CreateFlowTriggerRecord, nullptr},
};

class RemoteWrites : public PlatformWrites {
 public:
  RemoteWrites(const Operations& operations, std::shared_ptr<const void> owner)
      : ops_(operations), owner_(std::move(owner)) {}

  bool Create(const ctx::Context& c, std::string_view kind, std::string_view project, const json::value& data,
              Result result) override {
    for (const auto& k : kCreatedKinds) {
      // Kinds are compared whole, so "flow" matches neither "flowTask" nor "flowBatch".
      if (k.kind != kind) continue;
      try {
        (ops_.*k.call)(c, std::string(project), data, result);
      } catch (const std::exception& e) {
        // Has to run inside the handler, where current_exception still refers to the failure being
        // handled.
        if (k.failure == nullptr) throw Wrapped(std::current_exception());
        // Only the text survives: a "report" creation failing with "down" throws
        // 调用报表存储grpc错误,down, and the original exception type is gone.
        throw errors::Plain(format::Sprintf(k.failure, std::string(e.what())));
      }
      return true;
    }
    // No operation was called and the result is untouched, so the caller can still handle the kind
    // itself.
    return false;
  }

  void UpdateFlow(const ctx::Context& c, std::string_view project, std::string_view id, const json::value& data,
                  Result result) override {
    WrapFailure([&] { ops_.UpdateFlow(c, std::string(project), std::string(id), data, result); });
  }

 private:
  Operations ops_;
  std::shared_ptr<const void> owner_;
};

}  // namespace platform_writes_detail

using namespace platform_writes_detail;

std::shared_ptr<PlatformWrites> NewPlatformWrites(const Operations& operations, std::shared_ptr<const void> owner) {
  return std::make_shared<RemoteWrites>(operations, std::move(owner));
}

}  // namespace acquisition::logic
