// The MQTT client: one connection to one broker, QoS 0, clean sessions, automatic
// reconnection, optional shared subscriptions under "$share" and the ServerName.
#pragma once

#include <memory>

#include "lib/mq/connection_events.h"
#include "lib/mq/mq.h"
#include "lib/mq/settings.h"

namespace mq {

// The broker address "tcp://host:port".
std::string MQTTAddress(const settings::MQTT& config);

// The connection options the settings give, with the defaults for zero values.
struct MQTTOptions {
  int keep_alive_seconds;
  int connect_timeout_seconds;
  int protocol_version;  // 0: the library negotiates
  std::string client_id;
};
MQTTOptions MQTTOptionsOf(const settings::MQTT& config);

// Connects and waits for the result; throws the library's error when it fails.
std::shared_ptr<MQ> NewMQTTClient(const settings::MQTT& config, RetryDelays callback_delays = {});

}  // namespace mq
