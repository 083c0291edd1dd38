// The RabbitMQ client (AMQP 0-9-1): topics travel as routing keys on a durable topic
// exchange; every subscription has a queue of its own bound with its key, a connection of
// its own and a receiving task that reconnects and subscribes again after a loss.
#pragma once

#include <memory>
#include <string>

#include "lib/mq/connection_events.h"
#include "lib/mq/mq.h"
#include "lib/mq/settings.h"

namespace mq {

// "amqp://user:password@host:port/vhost" — the address the client dials. It holds the
// password: never log it.
std::string RabbitURL(const settings::RabbitMQ& config);

// The queue of one subscription: the configured name and its binding key, so that two
// keys never share a queue (and their messages), while instances with the same settings
// share it and split its messages.
std::string RabbitQueueName(const std::string& configured, const std::string& binding_key);

// Connects and throws "创建AMQP客户端错误: ..." when it cannot.
std::shared_ptr<MQ> NewRabbitClient(const settings::RabbitMQ& config, RetryDelays delays = {});

}  // namespace mq
