// The signed-token reader: a token (the whole input) is verified under the service's key
// or refused with the reader's own error, never anything else; a payload that is a JSON
// object signs into a token that verifies back to the same payload.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/auth/jws.h"
#include "lib/json/json.h"

namespace {

constexpr std::string_view kKey = "fuzz-signing-key";

void VerifyAsToken(std::string_view text) {
  try {
    auth::jws::Verify(text, kKey, "refused algorithm");
  } catch (const auth::jws::Error&) {
  }
}

void SignAsPayload(std::string_view text) {
  json::value payload;
  try {
    payload = json::Parse(text);
  } catch (const std::invalid_argument&) {
    return;
  }
  if (!payload.is_object()) return;
  const std::string token = auth::jws::Sign(auth::jws::Algorithm::kHS256, kKey, json::Marshal(payload));
  const auth::jws::Verified back = auth::jws::Verify(token, kKey, "refused algorithm");
  fuzz::Check(back.payload == payload.get_object(), "a signed payload verifies back to itself", token);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  VerifyAsToken(text);
  SignAsPayload(text);
  return 0;
}
