// The message queue's section (`App.MQ`): the broker kind and each broker's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace settings {

struct MQTT {
  std::string host;
  int64_t port = 0;
  std::string username, password;
  int64_t keep_alive = 0, connect_timeout = 0;
  uint64_t protocol_version = 0;
  int64_t qos = 0;
  bool order = false;
  std::string client_id_prefix, server_name;
  bool enable_sub_share = false;
  // Messages kept while the broker is away, sent in order once it is back (the oldest
  // dropped beyond it).
  int64_t offline_buffer = 10000;

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("Username", username);
    v.Secret("Password", password);
    v("KeepAlive", keep_alive);
    v("ConnectTimeout", connect_timeout);
    v("ProtocolVersion", protocol_version);
    v("Qos", qos);
    v("Order", order);
    v("ClientIdPrefix", client_id_prefix);
    v("ServerName", server_name);
    v("EnableSubShare", enable_sub_share);
    v("OfflineBuffer", offline_buffer);
  }
};

struct RabbitMQ {
  std::string host;
  int64_t port = 0;
  std::string username, password, vhost, exchange, queue;
  int64_t offline_buffer = 10000;  // as MQTT's

  template <class V> void Fields(V& v) {
    v("Host", host);
    v("Port", port);
    v("Username", username);
    v.Secret("Password", password);
    v("VHost", vhost);
    v("Exchange", exchange);
    v("Queue", queue);
    v("OfflineBuffer", offline_buffer);
  }
};

struct Kafka {
  std::vector<std::string> brokers;
  std::string version, group_id, client_id;
  int64_t max_open_requests = 0;
  std::string balancer;
  std::optional<int32_t> partition;
  std::optional<bool> auto_commit;
  int64_t offline_buffer = 10000;  // as MQTT's

  template <class V> void Fields(V& v) {
    v("Brokers", brokers);
    v("Version", version);
    v("GroupID", group_id);
    v("ClientID", client_id);
    v("MaxOpenRequests", max_open_requests);
    v("Balancer", balancer);
    v("Partition", partition);
    v("AutoCommit", auto_commit);
    v("OfflineBuffer", offline_buffer);
  }
};

struct MQ {
  std::string mq_type;
  MQTT mqtt;
  RabbitMQ rabbitmq;
  Kafka kafka;

  template <class V> void Fields(V& v) {
    v("MQType", mq_type);
    v("MQTT", mqtt);
    v("RabbitMQ", rabbitmq);
    v("Kafka", kafka);
  }
};

}  // namespace settings
