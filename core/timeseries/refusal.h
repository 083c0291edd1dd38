// How a history query's refusal reaches the caller. Callers rely on the outer code
// (codes::kInfluxBuilder, or codes::kTdengineBuilder on TDengine); a refusal of the caller's own
// input is named inside it in every run mode, since its text is his input and never an internal
// one. The store's own failures stay wrapped, their text shown only in debug mode.
#pragma once

#include <cstdint>

#include "lib/errors/response_error.h"

namespace timeseries::logic {

// The builders' refusals of a condition, field, group, fill, order, bound, time group or
// permitted list: status 400 with a message of their own.
bool IsCallerRefusal(const errors::ResponseError& e);

// The outer code with the refusal named in its message ("<message> (<code>)") and its
// code, message and data (item, key, element) in the data.
errors::ResponseError NamedRefusal(const errors::ResponseError& e, int64_t outer);

}  // namespace timeseries::logic
