/*
 * Tells a refusal of the caller's input from other errors and rewraps such a refusal under an
 * outer code.
 */
#include "core/timeseries/refusal.h"

#include "core/timeseries/errors.h"
#include "lib/json/json.h"

namespace timeseries::logic {

bool IsCallerRefusal(const errors::ResponseError& e) {
  if (e.status_code() != 400 || e.message().empty()) return false;
  const int64_t code = e.code();
  // The last test is a range, so a code later placed between its two ends counts as a refusal too.
  return code == 400 || code == codes::kFieldRefused || code == codes::kNoFields || code == codes::kIDWithoutModel ||
         code == codes::kNoPermittedRecord || (code >= codes::kBadBound && code <= codes::kTimeGroupNumber);
}

errors::ResponseError NamedRefusal(const errors::ResponseError& e, int64_t outer) {
  json::object data{{"code", e.code()}, {"message", e.message()}};
  if (e.data().is_object()) {
    // Copied last, so the refusal's own data wins over the two keys set above.
    for (const auto& [k, v] : e.data().as_object()) data[k] = v;
  }
  return errors::New400ErrResponse(outer, std::move(data), "%s (%d)", e.message(), e.code());
}

}  // namespace timeseries::logic
