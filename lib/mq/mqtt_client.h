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

// Starts connecting. The connection is made again after every loss, and each connection
// makes every subscription anew; what is published while there is none waits in the
// offline buffer. kWait returns once the first attempt connected and throws the library's
// error when it failed; kInBackground returns at once, and what is subscribed before the
// broker is up is subscribed once it is.
std::shared_ptr<MQ> NewMQTTClient(const settings::MQTT& config, RetryDelays callback_delays = {},
                                  FirstConnection first = FirstConnection::kWait);

}  // namespace mq
