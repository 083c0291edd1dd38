/*
 * Turns the configured type name, in any letter case, into a broker client behind the common
 * interface; a name it does not know throws.
 */
#include "lib/mq/mq.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "lib/mq/factory.h"
#include "lib/mq/kafka_client.h"
#include "lib/mq/mqtt_client.h"
#include "lib/mq/rabbitmq_client.h"

namespace mq {

std::shared_ptr<MQ> NewMQ(const settings::MQ& config, FirstConnection first) {
  std::string type = config.mq_type;
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  // Only MQTT takes the choice about the first connection; its empty braces keep the default retry
  // delays.
  if (type == "MQTT") return NewMQTTClient(config.mqtt, {}, first);
  if (type == "KAFKA") return NewKafkaClient(config.kafka);
  if (type == "RABBIT") return NewRabbitClient(config.rabbitmq);
  throw std::invalid_argument("未知mq类型");
}

}  // namespace mq
