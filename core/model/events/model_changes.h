// The model-change message that keeps the layout caches of every instance in step: a
// write of a model announces "tableSchemaChange", project, model id on the broker, and
// every instance, the writer included, forgets its cached layouts and its cached
// definition of that model, so the next record write builds them from the stored model.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"

namespace mq {
class MQ;
}
namespace cache {
class TableCache;
}
namespace model::layout {
struct LayoutCaches;
}

namespace model::changes {

inline constexpr std::string_view kTopic = "tableSchemaChange";

std::vector<std::string> Topic(const std::string& project, const std::string& model_id);

// Forgets the model's three cached layouts and, when given, its cached definition.
void Forget(layout::LayoutCaches& caches, cache::TableCache* model_cache, std::string_view project,
            std::string_view model_id);

// Subscribes this instance to the model-change messages, again after every new broker
// connection. Every instance needs its own subscription, named after `instance`: its own
// RabbitMQ queue and Kafka consumer group, and on MQTT no shared-subscription prefix.
class Listener {
 public:
  Listener(std::shared_ptr<mq::MQ> mq, std::shared_ptr<layout::LayoutCaches> caches,
           std::shared_ptr<cache::TableCache> model_cache, std::string instance);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Subscribes now (a failure is logged) and registers the re-subscription on reconnects.
  void Start();
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace model::changes
