#include "core/timeseries/refusal.h"

#include "lib/json/json.h"

namespace timeseries::logic {

bool IsCallerRefusal(const errors::ResponseError& e) {
  if (e.status_code() != 400 || e.message().empty()) return false;
  const int64_t code = e.code();
  return code == 400 || code == 120170007 || code == 120170008 || code == 120170009 || code == 120170010 ||
         (code >= 120170012 && code <= 120170017);
}

errors::ResponseError NamedRefusal(const errors::ResponseError& e, int64_t outer) {
  json::object data{{"code", e.code()}, {"message", e.message()}};
  if (e.data().is_object()) {
    for (const auto& [k, v] : e.data().as_object()) data[k] = v;
  }
  return errors::New400ErrResponse(outer, std::move(data), "%s (%d)", e.message(), e.code());
}

}  // namespace timeseries::logic
