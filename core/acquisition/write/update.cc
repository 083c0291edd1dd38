// Update by kind: a flow change goes to the flow service; QueryWarn reads warnings
// there too. Any other kind is refused.
#include <string>

#include "core/acquisition/convention.h"
#include "core/acquisition/data_local_acquire.h"
#include "core/acquisition/idle.h"

namespace acquisition::logic {

void DataLocalAcquire::Update(const ctx::Context& c, std::string_view kind, std::string_view project,
                              std::string_view id, const json::value& data, Result result) {
  if (kind != "flow" || !x_.platform_writes) NotServedInProcess(std::string("Update ") + std::string(kind));
  x_.platform_writes->UpdateFlow(c, project, id, data, result);
}

int64_t DataLocalAcquire::QueryWarn(const ctx::Context& c, std::string_view project, std::string_view token,
                                    std::string_view archive, const json::value& query, Result result) {
  return WrapFailure([&] { return x_.platform->QueryWarn(c, project, token, archive, query, result); });
}

}  // namespace acquisition::logic
