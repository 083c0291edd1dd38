/*
 * Builds the queue client on a thread that leaves behind either the queue or the exception. Take
 * and the destructor join before they read these members, which is why no lock is needed.
 */
#include "core/app/clients/pending_mq.h"

#include <stdexcept>

#include "lib/log/logger.h"
#include "lib/mq/factory.h"
#include "lib/mq/mq.h"

namespace app {

PendingMQ::PendingMQ(settings::MQ config) {
  connecting_ = std::thread([this, config = std::move(config)] {
    try {
      queue_ = mq::NewMQ(config, mq::FirstConnection::kInBackground);
    } catch (...) {
      failure_ = std::current_exception();
    }
  });
}

PendingMQ::~PendingMQ() {
  if (connecting_.joinable()) connecting_.join();
  if (taken_ || !queue_) return;
  try {
    queue_->Close();
  } catch (const std::exception& e) {
    logger::Errorf("关闭消息队列失败,%v", e.what());
  }
}

std::shared_ptr<mq::MQ> PendingMQ::Take() {
  if (taken_) throw std::logic_error("the message queue's connection was taken already");
  connecting_.join();
  // Set before the rethrow, so another Take after a failure throws logic_error instead of joining
  // twice.
  taken_ = true;
  if (failure_) std::rethrow_exception(failure_);
  return std::move(queue_);
}

}  // namespace app
