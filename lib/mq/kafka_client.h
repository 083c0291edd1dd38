// The Kafka client: a synchronous producer shared by all publishers, and one consumer
// per subscription in a consumer group of its own (see KafkaGroupID). A subscription whose
// session ends with an error is restarted on its own with a new consumer; the others go on.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/mq/mq.h"
#include "lib/mq/settings.h"
#include "lib/naming/store_names.h"

namespace mq {

// Client library properties the settings give (for producer and consumers alike):
// "bootstrap.servers", "broker.version.fallback", "client.id", ... Throws "kafka地址为空",
// "解析kafka的version错误:..." on bad settings.
std::map<std::string, std::string> KafkaProperties(const settings::Kafka& config);

// The producer's partitioner for the Balancer setting: "fnv1a_random" (hash of the key,
// also the default), "consistent_random" (CRC-32 of the key), "murmur2_random" (the
// reference client's key hash) or "round_robin" (Murmur2Balancer, which has always
// meant round robin here).
std::string KafkaPartitioner(const std::string& balancer);

// The consumer group of one subscription: `GroupID`, "." and the segments joined with "/"
// (built with the project's other store names). Subscriptions of one client never share a
// group, so one joining or leaving does not make the group take every other subscription's
// partitions away and hand them out anew; instances of the service with the same settings
// still share each group and split its messages.
using naming::KafkaGroupID;

class KafkaClient : public MQ {
 public:
  // How many consumer sessions the subscription of these segments has started (1 until
  // it was restarted); 0 when there is none.
  virtual int Sessions(const std::vector<std::string>& topic) = 0;
};

// `extra` adds or overrides client library properties (tests shorten timings with it).
// Connects and fetches the cluster's metadata: throws "创建kafka客户端错误:..." when no
// broker answers.
std::shared_ptr<KafkaClient> NewKafkaClient(const settings::Kafka& config,
                                            const std::map<std::string, std::string>& extra = {});

}  // namespace mq
