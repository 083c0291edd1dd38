// The message queue's first connection, opened ahead of its place in the start order.
//
// The broker's handshake is the longest wait of the shared clients (15 ms and more, up to
// a second when the broker is slow); the clients before the queue in the start order do
// not need it. Start-up opens it on a thread of its own once logging is set up, and the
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
