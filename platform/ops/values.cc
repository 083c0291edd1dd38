/*
 * Parses a reply's bytes as JSON and hands the value to the target's stored decoder, turning
 * conversion failures into std::invalid_argument.
 */
#include "platform/ops/values.h"

#include "lib/json/copy_by_json.h"

namespace platform::ops {

void Target::Decode(std::string_view bytes) const {
  if (!decode_) throw std::invalid_argument("no target to decode the result into");
  json::value parsed = json::Parse(bytes);
  try {
    decode_(std::move(parsed));
  } catch (const std::invalid_argument&) {
    // Already the promised type, so its text stays unchanged.
    throw;
  } catch (const std::exception& e) {
    throw std::invalid_argument(json::detail::ConversionErrorText(e));
  }
}

}  // namespace platform::ops
