// Topic segments to broker addresses and back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/naming/store_names.h"

namespace mq {

// A topic's address is a store name of the project: built in the one table of them.
using naming::JoinTopic;

// Splits like the consumers expect: with n > 0 at most n parts, the last one holding the
// unsplit rest; n == 0 gives no parts; n < 0 splits at every separator.
std::vector<std::string> SplitTopic(std::string_view text, char separator, int n);

// The characters no segment may hold on any broker: MQTT's and Kafka's separator and
// wildcards ("/+#") and RabbitMQ's (".*#").
inline constexpr std::string_view kAnyBrokerReserved = "/+#.*";

// Why a segment cannot travel as one segment: its first NUL or other control character, or
// its first character of `reserved`; empty when it can.
std::string SegmentFault(std::string_view segment, std::string_view reserved);

// Refuses an empty topic ("topic为空") and a segment holding a control character (NUL
// included) or one of the reserved characters (the broker's separator and wildcards),
// which would send the message to another topic or be cut short by the broker's library.
// A subscription may end with the single segment "#".
void CheckSegments(const std::vector<std::string>& segments, std::string_view reserved,
                   bool allow_final_hash);

// Whether an MQTT topic filter ("a/+/c", "a/#") matches a topic name.
bool TopicMatches(std::string_view filter, std::string_view topic);

}  // namespace mq
