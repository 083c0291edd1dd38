// The idle members: the record-data writes, the replace by kind, the device commands, the
// warning read, the data-source proxy and the permission filter are not carried out in
// process. Each answers a plain error naming itself; the result is left untouched.
#include "core/acquisition/idle.h"

#include <string>

#include "core/acquisition/data_local_acquire.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace acquisition::logic {

// Turns a call of any method below into a thrown plain error. Each of them leaves its parameters
// unnamed and only hands its own name to this function, so no argument is checked and malformed
// input gives the same error as good input. The header declares the function [[noreturn]], which
// lets the methods with a return type end without a return statement. Callers therefore have to
// expect an exception, not a value.
void NotServedInProcess(std::string_view operation) {
  // With "Replace" the text reads 数据接口Replace不在服务内执行. The view is copied into an owning string
  // before it goes to the formatter.
  throw errors::Plain(format::Sprintf("数据接口%s不在服务内执行", std::string(operation)));
}

void DataLocalAcquire::BatchCommand(const ctx::Context&, std::string_view, const json::value&, Result) {
  NotServedInProcess("BatchCommand");
}
void DataLocalAcquire::ChangeCommand(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                     Result) {
  NotServedInProcess("ChangeCommand");
}
// The caller gets the exception and never an empty optional, so nothing here can be taken for a
// proxy call that found no data.
std::optional<ProxyResult> DataLocalAcquire::DataSourceProxy(const ctx::Context&, std::string_view, std::string_view,
                                                             const json::object&) {
  NotServedInProcess("DataSourceProxy");
}
void DataLocalAcquire::DeleteData(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                                  Result) {
  NotServedInProcess("DeleteData");
}
void DataLocalAcquire::DeleteManyData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                      Result) {
  NotServedInProcess("DeleteManyData");
}
void DataLocalAcquire::GetPermissionFilter(const ctx::Context&, std::string_view, std::string_view,
                                           std::string_view, Result) {
  NotServedInProcess("GetPermissionFilter");
}
std::string DataLocalAcquire::GetWarn(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                                      Result) {
  NotServedInProcess("GetWarn");
}
void DataLocalAcquire::PostData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                Result) {
  NotServedInProcess("PostData");
}
// Takes the same parameter types as ReplaceData; only the name passed on tells the two apart in
// the error.
void DataLocalAcquire::Replace(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                               const json::value&, Result) {
  NotServedInProcess("Replace");
}
void DataLocalAcquire::ReplaceData(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                                   const json::value&, Result) {
  NotServedInProcess("ReplaceData");
}
void DataLocalAcquire::SaveManyData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                    Result) {
  NotServedInProcess("SaveManyData");
}
void DataLocalAcquire::UpdateData(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                                  const json::value&, Result) {
  NotServedInProcess("UpdateData");
}
// The name is a literal and does not follow the method, so a renamed or copied method needs its
// text changed by hand.
void DataLocalAcquire::UpdateManyData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                      const json::value&, Result) {
  NotServedInProcess("UpdateManyData");
}

}  // namespace acquisition::logic
