// Building the broker client from its settings. Only the composition root (core/app),
// tests and benchmarks include this header, so a change of the settings rebuilds this
// library and them, not every user of mq::MQ.
#pragma once

#include <memory>

#include "lib/mq/mq.h"
#include "lib/mq/settings.h"

namespace mq {

// Builds the client named by MQType ("MQTT", "KAFKA" or "RABBIT" in any letter case) and
// connects it. Throws "未知mq类型" for any other type, or the client's connection error.
// `first` applies to MQTT (mqtt_client.h); the other clients connect as they always do.
std::shared_ptr<MQ> NewMQ(const settings::MQ& config, FirstConnection first = FirstConnection::kWait);

}  // namespace mq
