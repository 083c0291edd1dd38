// One publish/subscribe interface over the message broker the settings name (MQTT, Kafka
// or RabbitMQ). A topic is a list of segments: the kind of event first ("tabledata",
// "data", ...), then the project, table, record or other ids. Each client maps the list
// onto its broker's addressing and hands a received message back as the topic text and
// its parts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"

namespace mq {

// Receives one message: the topic text, its parts (split at the broker's separator into
// at most split_n parts) and the payload. Runs on the subscription's receiving task, one
// message after the other; slow work belongs on a task of the handler's own.
using Handler = std::function<void(const std::string& topic, const std::vector<std::string>& parts,
                                   const std::string& payload)>;

class MQ;

// Whether building a client waits for its broker's first connection (a caller that needs the
// broker at once), or leaves it to the background (the service, which answers before its
// broker is up; what it publishes meanwhile waits as it does after an outage).
enum class FirstConnection { kWait, kInBackground };

// Connection events of a client. Consumers register one to subscribe again once the
// broker connection has been made anew. A failure is reported by throwing; the client logs
// it and calls the same operation again after a growing delay.
class Callback {
 public:
  virtual ~Callback() = default;
  virtual void Connect(MQ& client) = 0;
  virtual void Lost(MQ& client) = 0;
};

// Context values that name the RabbitMQ exchange and queue of one call; without them the
// settings' Exchange and Queue apply.
inline const ctx::Key<std::string> kExchangeKey{"exchange"};
inline const ctx::Key<std::string> kQueueKey{"queue"};
// A subscription that every instance of the service receives, whatever the settings share
// out: the value names this instance. MQTT subscribes without the shared-subscription
// prefix, Kafka gives the instance a consumer group of its own (RabbitMQ takes a queue of
// the instance's own through kQueueKey).
inline const ctx::Key<std::string> kEveryInstanceKey{"everyInstance"};
// A subscription of which one instance of the service handles each message, whatever the
// settings share out: MQTT subscribes with the shared-subscription prefix, in the group the
// value names (empty: the settings' ServerName); Kafka's consumer group and RabbitMQ's queue
// are shared by the instances already.
inline const ctx::Key<std::string> kOneInstanceKey{"oneInstance"};

class MQ {
 public:
  virtual ~MQ() = default;

  // Adds a callback for connection events; it takes effect from the next event.
  virtual void Callback(std::shared_ptr<mq::Callback> callback) = 0;
  // Subscribes to the topic. A final "#" segment stands for any number of further levels
  // (Kafka ignores it). Subscribing the same segments again replaces the handler.
  virtual void Consume(const ctx::Context& c, const std::vector<std::string>& topic, int split_n,
                       Handler handler) = 0;
  // Publishes one message. The Kafka and RabbitMQ clients return once the broker (or the
  // library) accepted it; the MQTT client once its sending task has it queued, the calls'
  // order kept (what is queued goes out at Close, within a time limit).
  virtual void Publish(const ctx::Context& c, const std::vector<std::string>& topic,
                       std::string_view payload) = 0;
  // The same with a payload the caller gives up: a client that queues it keeps it without a
  // copy (a message can be megabytes). This form publishes a view of it.
  virtual void PublishTaken(const ctx::Context& c, const std::vector<std::string>& topic, std::string payload) {
    Publish(c, topic, payload);
  }
  virtual void UnSubscription(const ctx::Context& c, const std::vector<std::string>& topic) = 0;
  // Ends every subscription and closes the broker connection; safe to call twice.
  virtual void Close() = 0;
};

}  // namespace mq
