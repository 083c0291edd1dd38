// A point value rounded by its definition's "fixed" (the number of decimals; absent:
// three), as the "data" sessions show it and the flush writes it.
#pragma once

#include <optional>
#include <string_view>

#include "lib/json/json.h"

namespace realtime {

// None (with its warn line) when "fixed" is no number or gives no decimals (negative).
std::optional<double> RoundByFixed(const json::object& definition, double value, std::string_view record,
                                   std::string_view tag);

}  // namespace realtime
