// Query: the lists of a kind, read here or passed to the platform service that owns it.
#include <array>
#include <string>

#include "core/acquisition/convention.h"
#include "core/acquisition/data_local_acquire.h"
#include "core/setting/face/document.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace acquisition::logic {

namespace {

using Forward = int64_t (PlatformReads::*)(const ctx::Context&, std::string_view, const json::value&, Result);

// One row per forwarded kind, so another kind with the same call shape needs a row here and no new
// branch in Query. The failure text has one %s for the cause.
struct ForwardedKind {
  std::string_view kind;
  Forward call;
  std::string_view failure;  // a plain error with the cause's text; empty: wrapped
};

// The kinds other platform services own; "warning" has a call of its own.
constexpr std::array<ForwardedKind, 7> kForwarded = {{
    {"log", &PlatformReads::QueryLog, "调用日志grpc错误,%s"},
    {"flow", &PlatformReads::QueryFlow, ""},
    {"rule", &PlatformReads::QueryRule, "调用报警规则grpc错误,%s"},
    {"report", &PlatformReads::QueryReport, "调用报表grpc错误,%s"},
    {"message", &PlatformReads::QueryMessage, "调用站内信grpc错误,%s"},
    {"flowTask", &PlatformReads::QueryFlowTask, "调用流程任务 grpc错误,%s"},
    {"reportCopy", &PlatformReads::QueryReportCopy, "调用报表副本grpc错误,%s"},
}};
constexpr std::string_view kWarningFailure = "调用报警 grpc错误,%s";

// Throws on both paths, which lets the catch blocks in Query end without a return. It takes the
// exception pointer because the cause is either wrapped whole or turned into text.
[[noreturn]] void Fail(std::string_view failure, const std::exception_ptr& cause) {
  if (failure.empty()) throw Wrapped(cause);
  throw errors::New(format::Sprintf(failure, errors::Text(cause)));
}

// No documents give an empty list, not null.
json::value Documents(std::vector<json::object> docs) {
  json::array list;
  for (auto& d : docs) list.emplace_back(std::move(d));
  return list;
}

}  // namespace

// Forwarded kinds, "user" and "table" return the number their read gives; "warning", "setting" and
// "systemVariable" return 0 and answer through the result alone.
int64_t DataLocalAcquire::Query(const ctx::Context& c, std::string_view kind, std::string_view project,
                                const json::value& query, Result result) {
  // Runs before the kind is looked at and outside the try blocks, so a failure here is not wrapped
  // or reworded.
  db::QueryOption option = ReadQuery(query);
  for (const auto& f : kForwarded) {
    if (f.kind != kind) continue;
    try {
      // The service gets the parsed query written out again, not the caller's value as it came.
      return (x_.platform.get()->*f.call)(c, project, option.ToJson(), result);
    } catch (...) {
      Fail(f.failure, std::current_exception());
    }
  }
  if (kind == "warning") {
    try {
      x_.platform->QueryWarn(c, project, "", "", option.ToJson(), result);
    } catch (...) {
      Fail(kWarningFailure, std::current_exception());
    }
    return 0;
  }
  // The option can be moved because this branch returns at once; the branches below run only if it
  // was not taken.
  if (kind == "user") return QueryUsers(c, project, std::move(option), result);
  if (kind == "table") return QueryModels(c, project, std::move(option), result);
  if (kind == "setting") {
    auto found = WrapFailure(
        [&] { return x_.settings->Query(c, std::string(project), option, setting::logic::Secrets::kClear); });
    Answer(json::value(std::move(found.doc)), result);
    return 0;
  }
  if (kind == "systemVariable") {
    auto docs = WrapFailure([&] { return x_.system_variables->Query(c, project, option); });
    Answer(Documents(std::move(docs)), result);
    return 0;
  }
  // An unknown kind is no error: 0 is returned and the result stays as the caller passed it.
  return 0;
}

}  // namespace acquisition::logic
