// The MQTT broker of CORE_TEST_MQTT for benchmarks whose writes announce on the broker; null
// when the variable is unset, so that they run without one.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "lib/mq/factory.h"
#include "lib/mq/mq.h"
#include "lib/mq/settings.h"

namespace bench_mq {

inline std::shared_ptr<mq::MQ> TestBroker() {
  const char* address = std::getenv("CORE_TEST_MQTT");
  if (address == nullptr || *address == '\0') return nullptr;
  const std::string a = address;
  settings::MQ s;
  s.mq_type = "MQTT";
  s.mqtt.host = a.substr(0, a.rfind(':'));
  s.mqtt.port = std::stoi(a.substr(a.rfind(':') + 1));
  return mq::NewMQ(s);
}

}  // namespace bench_mq
