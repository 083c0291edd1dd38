// The Kafka client library is opened on the first connection of that kind, not with the
// process: only deployments whose queue is Kafka use it. The folder calls its C++ interface
// through virtual members, which need no symbol, and through the few static members and
// functions below; each is defined here and forwards to the library's own, looked up by
// its name in the library's symbol table.
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafkacpp.h>

#include <string>

#include "lib/lazy_library/lazy_library.h"

namespace mq::kafka_library {
namespace {

const lazy::Library& KafkaLibrary() {
  static const lazy::Library library("librdkafka++.so.1", "Kafka客户端库加载失败,");
  return library;
}

template <class F>
F KafkaEntry(const char* symbol) {
  return reinterpret_cast<F>(KafkaLibrary().Entry(symbol));
}

}  // namespace
}  // namespace mq::kafka_library

namespace RdKafka {

using mq::kafka_library::KafkaEntry;

const int32_t Topic::PARTITION_UA = RD_KAFKA_PARTITION_UA;

Conf* Conf::create(ConfType type) {
  static const auto entry = KafkaEntry<Conf* (*)(ConfType)>("_ZN7RdKafka4Conf6createENS0_8ConfTypeE");
  return entry(type);
}

KafkaConsumer* KafkaConsumer::create(const Conf* conf, std::string& errstr) {
  static const auto entry = KafkaEntry<KafkaConsumer* (*)(const Conf*, std::string&)>(
      "_ZN7RdKafka13KafkaConsumer6createEPKNS_4ConfERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  return entry(conf, errstr);
}

Producer* Producer::create(const Conf* conf, std::string& errstr) {
  static const auto entry = KafkaEntry<Producer* (*)(const Conf*, std::string&)>(
      "_ZN7RdKafka8Producer6createEPKNS_4ConfERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  return entry(conf, errstr);
}

TopicPartition* TopicPartition::create(const std::string& topic, int partition, int64_t offset) {
  static const auto entry = KafkaEntry<TopicPartition* (*)(const std::string&, int, int64_t)>(
      "_ZN7RdKafka14TopicPartition6createERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEil");
  return entry(topic, partition, offset);
}

std::string err2str(ErrorCode err) {
  static const auto entry = KafkaEntry<std::string (*)(ErrorCode)>("_ZN7RdKafka7err2strB5cxx11ENS_9ErrorCodeE");
  return entry(err);
}

}  // namespace RdKafka
