/*
 * Writes the envelopes as text around a payload or two quoted strings.
 */
#include "core/realtime/hub/frames.h"

#include "lib/format/sprintf.h"

namespace realtime::hub {

std::string DataFrame(const json::value& data, bool ordered) {
  std::string out = R"({"code":200,"data":)";
  try {
    if (ordered) {
      json::AppendMarshalOrdered(out, data);
    } else {
      json::AppendMarshal(out, data);
    }
  } catch (const std::exception& e) {
    // Encoding errors become FrameError, the type Event::Frame catches; the partly written text is
    // discarded.
    throw FrameError(format::Sprintf("序列化要发送的数据失败:%s", e.what()));
  }
  out += '}';
  return out;
}

std::string ErrorFrame(std::string_view name, std::string_view message) {
  std::string out = R"({"code":400,"error":)";
  // Quoting escapes the text, so quotes in a name or message can't break the frame.
  json::AppendQuoted(out, name);
  out += R"(,"message":)";
  json::AppendQuoted(out, message);
  out += '}';
  return out;
}

}  // namespace realtime::hub
