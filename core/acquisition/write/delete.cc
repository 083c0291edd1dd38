// Delete by kind: "table" deletes a model through the model logic; any other kind is refused.
#include <string>

#include "core/acquisition/data_local_acquire.h"
#include "core/acquisition/idle.h"
#include "core/model/logic.h"

namespace acquisition::logic {

void DataLocalAcquire::Delete(const ctx::Context& c, std::string_view kind, std::string_view project,
                              std::string_view id, Result) {
  if (kind != "table" || !x_.model_logic) NotServedInProcess("Delete " + std::string(kind));
  x_.model_logic->AcquisitionDelete(c, std::string(project), std::string(id));
}

}  // namespace acquisition::logic
