/*
 * Turns a model-change message into dropped cache entries on this instance. Start hands the shared
 * State to the broker client as its connection callback and subscribes; a message then runs
 * through the handler to Forget, which drops one model, while a new connection clears the layout
 * caches whole. Stop gives up the client that Start needs, so a stopped listener cannot be started
 * again.
 */
#include "core/model/events/model_changes.h"

#include <exception>
#include <utility>

#include "core/model/store/layout_cache.h"
#include "lib/cache/table_cache.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"

namespace model::changes {

std::vector<std::string> Topic(const std::string& project, const std::string& model_id) {
  return {std::string(kTopic), project, model_id};
}

void Forget(layout::LayoutCaches& caches, cache::TableCache* model_cache, std::string_view project,
            std::string_view model_id) {
  caches.table.Get(project)->Del(model_id);
  caches.table_data.Get(project)->Del(model_id);
  caches.table_record.Get(project)->Del(model_id);
  if (model_cache == nullptr) return;
  // The layouts are gone by now, so a failed delete is logged and costs only the cached
  // definition; the caller goes on.
  try {
    model_cache->TriggerDelete(ctx::Background(), project, model_id);
  } catch (const std::exception& e) {
    logger::Errorf("模型变更后删除缓存失败 %s", e.what());
  }
}

struct Listener::State : mq::Callback, std::enable_shared_from_this<State> {
  std::shared_ptr<mq::MQ> mq;
  std::shared_ptr<layout::LayoutCaches> caches;
  std::shared_ptr<cache::TableCache> model_cache;
  std::string instance;

  // Subscribe and Stop must pass the same scope. Instance "other" gives the queue key
  // "tableSchemaChange.other".
  ctx::Context Scope() const {
    return ctx::Background()
        .With(mq::kQueueKey, std::string(kTopic) + "." + instance)
        .With(mq::kEveryInstanceKey, instance);
  }

  void Subscribe(mq::MQ& client) {
    // State owns the client, so a strong capture could keep both alive in a cycle.
    std::weak_ptr<State> self = weak_from_this();
    client.Consume(Scope(), {std::string(kTopic), "#"}, 3,
                   [self](const std::string&, const std::vector<std::string>& parts, const std::string&) {
                     auto s = self.lock();
                     // The "#" filter can let through topics that name no project or model; those
                     // are dropped.
                     if (!s || parts.size() < 3 || parts[1].empty() || parts[2].empty()) return;
                     Forget(*s->caches, s->model_cache.get(), parts[1], parts[2]);
                   });
  }

  // A new broker connection: the changes announced while this instance was away may not
  // have reached it, so every cached layout is built again from the stored models.
  void Connect(mq::MQ& client) override {
    // Subscribed before clearing: a change announced between a clear and a later subscription
    // would be missed.
    Subscribe(client);
    caches->table.Clear();
    caches->table_data.Clear();
    caches->table_record.Clear();
  }
  void Lost(mq::MQ&) override {}
};

Listener::Listener(std::shared_ptr<mq::MQ> mq, std::shared_ptr<layout::LayoutCaches> caches,
                   std::shared_ptr<cache::TableCache> model_cache, std::string instance)
    : state_(std::make_shared<State>()) {
  state_->mq = std::move(mq);
  state_->caches = std::move(caches);
  state_->model_cache = std::move(model_cache);
  state_->instance = std::move(instance);
}

Listener::~Listener() { Stop(); }

void Listener::Start() {
  state_->mq->Callback(state_);
  try {
    state_->Subscribe(*state_->mq);
  } catch (const std::exception& e) {
    // The next broker connection subscribes again.
    logger::Errorf("订阅模型变更消息失败 %s", e.what());
  }
}

void Listener::Stop() {
  if (!state_ || !state_->mq) return;
  try {
    state_->mq->UnSubscription(state_->Scope(), {std::string(kTopic), "#"});
  } catch (const std::exception& e) {
    logger::Warnf("取消模型变更订阅失败 %s", e.what());
  }
  // Makes a second Stop, such as the destructor's, return at once.
  state_->mq.reset();
}

}  // namespace model::changes
