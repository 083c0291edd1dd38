// The model-change announcement every write of a model ends with.
#include <exception>

#include "core/model/events/logic_events.h"
#include "core/model/events/model_changes.h"
#include "core/model/store/store.h"
#include "lib/background/executor.h"
#include "lib/cache/change_notices.h"
#include "lib/cache/table_cache.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"

namespace model::logic {

void dropCachedModel(const Deps& deps, const std::string& project, const std::string& model_id) {
  if (!deps.model_cache) return;
  background::RunOrRetry(deps.background.get(), "删除模型缓存 " + project + "/" + model_id,
                         [cache = deps.model_cache, project, model_id] {
                           cache->TriggerDelete(ctx::Background(), project, model_id);
                         });
}

void announceModelChange(const Deps& deps, const ctx::Context& c, const std::string& project,
                         const std::string& model_id) {
  if (model_id.empty()) return;
  if (deps.store) changes::Forget(deps.store->caches(), nullptr, project, model_id);
  // Before the answer: no instance reads the model as it was once the writer is answered.
  cache::AnnounceChange(deps.redis.get(), deps.notices.get(), project, cache::kModelKind, model_id);
  dropCachedModel(deps, project, model_id);
  if (!deps.mq) return;
  try {
    deps.mq->Publish(c, changes::Topic(project, model_id), "{}");
  } catch (const std::exception& e) {
    logger::Errorf("发送模型变更消息失败 %s", e.what());
  }
}

}  // namespace model::logic
