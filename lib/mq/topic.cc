/*
 * Splits topic text into segments, refuses segments a broker would misread, and matches MQTT
 * filters level by level. CheckSegments asks SegmentFault about one segment after another and
 * throws std::invalid_argument with the first reason it gets. SplitTopic and TopicMatches do no
 * such checking: they take the text as it comes and keep no state.
 */
#include "lib/mq/topic.h"

#include <stdexcept>

#include "lib/format/sprintf.h"

namespace mq {

std::vector<std::string> SplitTopic(std::string_view text, char separator, int n) {
  std::vector<std::string> parts;
  if (n == 0) return parts;
  // Stops at n - 1 parts to leave room for the rest: "a/b/c/d/e" with n = 3 takes "a" and "b", and
  // "c/d/e" is added after the loop.
  while (n < 0 || static_cast<int>(parts.size()) < n - 1) {
    size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.emplace_back(text);
  return parts;
}

std::string SegmentFault(std::string_view segment, std::string_view reserved) {
  for (const char ch : segment) {
    // A plain char may be signed: UTF-8 bytes from 0x80 up would then be negative and pass for
    // control characters below 0x20.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7f) return format::Sprintf("含有控制字符[0x%02x]", static_cast<int>(byte));
    if (reserved.find(ch) != std::string_view::npos) return format::Sprintf("含有保留字符[%s]", std::string(1, ch));
  }
  return {};
}

void CheckSegments(const std::vector<std::string>& segments, std::string_view reserved,
                   bool allow_final_hash) {
  if (segments.empty()) throw std::invalid_argument("topic为空");
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    if (allow_final_hash && i + 1 == segments.size() && segment == "#") continue;
    // A NUL ends the topic inside the MQTT and RabbitMQ libraries: the message would go to
    // the topic of the text before it.
    if (const std::string fault = SegmentFault(segment, reserved); !fault.empty()) {
      throw std::invalid_argument(format::Sprintf("topic段[%s]%s", segment, fault));
    }
  }
}

bool TopicMatches(std::string_view filter, std::string_view topic) {
  // Topics beginning with "$" are not matched by filters beginning with a wildcard.
  if (!topic.empty() && topic.front() == '$' && !filter.empty() &&
      (filter.front() == '#' || filter.front() == '+')) {
    return false;
  }
  while (true) {
    size_t fa = filter.find('/');
    std::string_view level = filter.substr(0, fa);
    if (level == "#") return true;
    size_t ta = topic.find('/');
    std::string_view name = topic.substr(0, ta);
    if (level != "+" && level != name) return false;
    if (fa == std::string_view::npos || ta == std::string_view::npos) {
      // "a/#" also matches "a" itself.
      if (fa != std::string_view::npos && ta == std::string_view::npos) {
        return filter.substr(fa + 1) == "#";
      }
      return fa == std::string_view::npos && ta == std::string_view::npos;
    }
    // Both separators were found, so fa + 1 and ta + 1 stay in range; a trailing "/" leaves an
    // empty last level to compare.
    filter.remove_prefix(fa + 1);
    topic.remove_prefix(ta + 1);
  }
}

}  // namespace mq
