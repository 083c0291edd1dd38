#include "lib/mq/delivery.h"

#include <exception>

#include "lib/log/logger.h"
#include "lib/mq/topic.h"

namespace mq {

void Deliver(const Handler& handler, const std::string& topic, char separator, int split_n,
             const std::string& payload) {
  try {
    handler(topic, SplitTopic(topic, separator, split_n), payload);
  } catch (const std::exception& e) {
    logger::Errorf("处理消息错误,topic:%s,错误:%v", topic, e);
  } catch (...) {
    // Whatever a handler throws ends only its message, never the receiving task.
    logger::Errorf("处理消息错误,topic:%s,错误:%v", topic, "unknown exception");
  }
}

}  // namespace mq
