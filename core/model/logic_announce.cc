// The model-change announcement every write of a model ends with.
#include <exception>

#include "core/model/logic_events.h"
#include "core/model/model_changes.h"
#include "core/model/store.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"

namespace model::logic {

// Clears this instance's caches first, so they drop the model even without a broker or when
// Publish throws. A std::exception from Publish is only logged, because the write it follows must
// not fail over a lost message.
void announceModelChange(const Deps& deps, const ctx::Context& c, const std::string& project,
                         const std::string& model_id) {
  if (model_id.empty()) return;
  // model_cache may be null, so Forget gets a raw pointer that can be null too.
  if (deps.store) changes::Forget(deps.store->caches(), deps.model_cache.get(), project, model_id);
  if (!deps.mq) return;
  try {
    deps.mq->Publish(c, changes::Topic(project, model_id), "{}");
  } catch (const std::exception& e) {
    logger::Errorf("发送模型变更消息失败 %s", e.what());
  }
}

}  // namespace model::logic
