// Topic segments to broker addresses and back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mq {

std::string JoinTopic(const std::vector<std::string>& segments, char separator);

// Splits like the consumers expect: with n > 0 at most n parts, the last one holding the
// unsplit rest; n == 0 gives no parts; n < 0 splits at every separator.
std::vector<std::string> SplitTopic(std::string_view text, char separator, int n);

// Refuses an empty topic ("topic为空") and a segment holding one of the reserved
// characters (the broker's separator and wildcards), which would send the message to
// another topic. A subscription may end with the single segment "#".
void CheckSegments(const std::vector<std::string>& segments, std::string_view reserved,
                   bool allow_final_hash);

// Whether an MQTT topic filter ("a/+/c", "a/#") matches a topic name.
bool TopicMatches(std::string_view filter, std::string_view topic);

}  // namespace mq
