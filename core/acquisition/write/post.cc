// Post by kind: "table" creates a model through the model logic, the kinds of other
// platform services are forwarded to them, any other kind is refused.
#include <string>

#include "core/acquisition/data_local_acquire.h"
#include "core/acquisition/idle.h"
#include "core/model/logic.h"

namespace acquisition::logic {

void DataLocalAcquire::Post(const ctx::Context& c, std::string_view kind, std::string_view project,
                            const json::value& data, Result result) {
  if (kind == "table") {
    if (!x_.model_logic) NotServedInProcess("Post table");
    // The document is read from its JSON text, as the caller may hand any value.
    x_.model_logic->AcquisitionCreate(c, std::string(project), json::Parse(json::Marshal(data)).as_object());
    return;
  }
  if (!x_.platform_writes || !x_.platform_writes->Create(c, kind, project, data, result)) {
    NotServedInProcess("Post " + std::string(kind));
  }
}

}  // namespace acquisition::logic
