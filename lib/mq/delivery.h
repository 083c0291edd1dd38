// Hands one received message to a subscription's handler.
#pragma once

#include <string>

#include "lib/mq/mq.h"

namespace mq {

// Splits the topic text at the separator into at most split_n parts and calls the handler.
// A handler that throws is logged; the subscription goes on with the next message.
void Deliver(const Handler& handler, const std::string& topic, char separator, int split_n,
             const std::string& payload);

}  // namespace mq
