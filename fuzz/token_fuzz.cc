// The signed-token reader: a token (the whole input) is verified under the service's key
// or refused with the reader's own error, never anything else; a payload that is a JSON
// object signs into a token that verifies back to the same payload: the same members and
// the same numbers by value (2.0 is written as 2 and reads back as an integer).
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

// Equal documents, numbers compared by value whatever their kind.
bool SameValue(const json::value& a, const json::value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_double() || b.is_double()) return a.to_number<double>() == b.to_number<double>();
    if (a.is_int64() && b.is_int64()) return a.get_int64() == b.get_int64();
    if (a.is_uint64() && b.is_uint64()) return a.get_uint64() == b.get_uint64();
    const int64_t i = a.is_int64() ? a.get_int64() : b.get_int64();
    const uint64_t u = a.is_uint64() ? a.get_uint64() : b.get_uint64();
    return i >= 0 && static_cast<uint64_t>(i) == u;
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto &x = a.get_array(), &y = b.get_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!SameValue(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto &x = a.get_object(), &y = b.get_object();
    if (x.size() != y.size()) return false;
    for (const auto& [key, value] : x) {
      const json::value* other = y.if_contains(key);
      if (other == nullptr || !SameValue(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

void SignAsPayload(std::string_view text) {
  json::value payload;
  std::string claims;
  try {
    payload = json::Parse(text);
    if (!payload.is_object()) return;
    claims = json::Marshal(payload);  // only documents the writer can encode are signed
  } catch (const std::invalid_argument&) {
    return;
  }
  const std::string token = auth::jws::Sign(auth::jws::Algorithm::kHS256, kKey, claims);
  const auth::jws::Verified back = auth::jws::Verify(token, kKey, "refused algorithm");
  fuzz::Check(SameValue(back.payload, payload), "a signed payload verifies back to itself", token);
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
