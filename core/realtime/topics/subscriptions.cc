/*
 * Ties each broker topic to the Topics method that handles it. Subscribe walks one table and
 * registers a consumer per row; Connect runs the same walk again, so both paths subscribe alike. A
 * row's flag decides which of two contexts its consumer gets.
 */
#include <utility>

#include "core/realtime/topics/topics.h"
#include "lib/log/logger.h"

namespace realtime::topics {

Subscriptions::Subscriptions(std::shared_ptr<mq::MQ> mq, std::shared_ptr<const Topics> topics, std::string instance)
    : mq_(std::move(mq)), topics_(std::move(topics)), instance_(std::move(instance)) {}

void Subscriptions::Subscribe() {
  using Member = void (Topics::*)(const Parts&, const std::string&) const;
  struct Step {
    const char* topic;
    int split;
    Member handle;
    bool every_instance;
  };
  static const Step kSteps[] = {
      {"data", 4, &Topics::Data, true},
      {"warning", 4, &Topics::Warning, true},
      {"logs", 5, &Topics::Logs, true},
      {"tabledata", 4, &Topics::TableData, true},
      {"systemvariable", 3, &Topics::SystemVariable, true},
      {"message", 3, &Topics::Message, true},
      {"apipermission", 3, &Topics::ApiPermission, false},
      {"historycomputed", 3, &Topics::HistoryComputed, true},
      {"report", 3, &Topics::Report, true},
  };
  // What one instance acts on (a stored row) goes to one instance of all, on every broker.
  const ctx::Context shared = ctx::Background().With(mq::kOneInstanceKey, std::string());
  for (const Step& s : kSteps) {
    // The queue name joins topic and instance, "data.i1" for instance i1, so no two topics or
    // instances share one.
    const ctx::Context every = ctx::Background()
                                   .With(mq::kQueueKey, std::string(s.topic) + "." + instance_)
                                   .With(mq::kEveryInstanceKey, instance_);
    mq_->Consume(s.every_instance ? every : shared, {s.topic, "#"}, s.split,
                 [weak = topics_, handle = s.handle](const std::string&, const std::vector<std::string>& parts,
                                           const std::string& payload) {
                   // The lock holds the handlers alive for the length of this call. Capturing
                   // topics_ as a shared pointer instead would keep them alive as long as the
                   // consumer exists.
                   if (auto t = weak.lock()) ((*t).*handle)(parts, payload);
                 });
  }
}

void Subscriptions::Connect(mq::MQ&) {
  logger::Debugf("连接后订阅实时数据");
  Subscribe();
}

}  // namespace realtime::topics
