// The official account's follower events: the input is the posted body. Decoding ends in
// an event or a 400 in the error shape, never in a crash or another failure.
#include <cstddef>
#include <cstdint>

#include "core/messaging/logic_impl.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/errors/response_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const messaging::logic::SubscribeEvent event = messaging::logic::DecodeEvent(fuzz::Text(data, size));
    fuzz::Check(event.from_user_name.size() <= size, "fields come from the body", event.from_user_name);
  } catch (const errors::ResponseError& e) {
    fuzz::Check(e.status_code() == 400, "a refused body is a 400", e.what());
  }
  return 0;
}
