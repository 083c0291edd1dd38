// The message queue's first connection, opened ahead of its place in the start order.
//
// The MQTT client connects in the background (nothing on the road to the first answer
// needs the broker: what is published before it is up waits in the client's offline
// buffer); the Kafka and RabbitMQ clients connect when they are built, which can take a
// while. Start-up builds the client on a thread of its own once logging is set up, and the
// queue's module takes the result at its own place: the order of the graph, and which
// step a failure is reported at, stay as they were.
#pragma once

#include <exception>
#include <memory>
#include <thread>

#include "lib/mq/settings.h"

namespace mq {
class MQ;
}

namespace app {

class PendingMQ {
 public:
  explicit PendingMQ(settings::MQ config);
  // A connection nobody took (start-up failed before the queue's step) is closed.
  ~PendingMQ();
  PendingMQ(const PendingMQ&) = delete;
  PendingMQ& operator=(const PendingMQ&) = delete;

  // Waits for the connection; throws what connecting threw. Once only.
  std::shared_ptr<mq::MQ> Take();

 private:
  std::shared_ptr<mq::MQ> queue_;
  std::exception_ptr failure_;
  bool taken_ = false;
  // Last: the thread starts once the members it writes exist.
  std::thread connecting_;
};

}  // namespace app
