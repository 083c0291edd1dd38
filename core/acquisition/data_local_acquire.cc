// The object and the members it does not answer yet: the writes, the device commands,
// the warning read, the data-source proxy and the permission filter each fail with 501,
// so that no caller mistakes a missing write for a done one.
#include "core/acquisition/data_local_acquire.h"

#include "core/acquisition/convention.h"

namespace acquisition::logic {

DataLocalAcquire::DataLocalAcquire(Collaborators collaborators) : x_(std::move(collaborators)) {}

void DataLocalAcquire::BatchCommand(const ctx::Context&, std::string_view, const json::value&, Result) {
  NotAnswered("BatchCommand");
}
void DataLocalAcquire::ChangeCommand(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                     Result) {
  NotAnswered("ChangeCommand");
}
std::optional<ProxyResult> DataLocalAcquire::DataSourceProxy(const ctx::Context&, std::string_view, std::string_view,
                                                             const json::object&) {
  NotAnswered("DataSourceProxy");
}
void DataLocalAcquire::Delete(const ctx::Context&, std::string_view, std::string_view, std::string_view, Result) {
  NotAnswered("Delete");
}
void DataLocalAcquire::DeleteData(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                                  Result) {
  NotAnswered("DeleteData");
}
void DataLocalAcquire::DeleteManyData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                      Result) {
  NotAnswered("DeleteManyData");
}
void DataLocalAcquire::GetPermissionFilter(const ctx::Context&, std::string_view, std::string_view,
                                           std::string_view, Result) {
  NotAnswered("GetPermissionFilter");
}
std::string DataLocalAcquire::GetWarn(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                                      Result) {
  NotAnswered("GetWarn");
}
void DataLocalAcquire::Post(const ctx::Context&, std::string_view, std::string_view, const json::value&, Result) {
  NotAnswered("Post");
}
void DataLocalAcquire::PostData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                Result) {
  NotAnswered("PostData");
}
int64_t DataLocalAcquire::QueryWarn(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                                    const json::value&, Result) {
  NotAnswered("QueryWarn");
}
void DataLocalAcquire::Replace(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                               const json::value&, Result) {
  NotAnswered("Replace");
}
void DataLocalAcquire::ReplaceData(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                                   const json::value&, Result) {
  NotAnswered("ReplaceData");
}
void DataLocalAcquire::SaveManyData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                    Result) {
  NotAnswered("SaveManyData");
}
void DataLocalAcquire::Update(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                              const json::value&, Result) {
  NotAnswered("Update");
}
void DataLocalAcquire::UpdateData(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                                  const json::value&, Result) {
  NotAnswered("UpdateData");
}
void DataLocalAcquire::UpdateManyData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                                      const json::value&, Result) {
  NotAnswered("UpdateManyData");
}

}  // namespace acquisition::logic
