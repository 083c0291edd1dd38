/*
 * Finds the first TimeLimit step in a handler chain by its stored type, without running it.
 */
#include "lib/http/time_limit.h"

namespace http {

std::optional<std::chrono::seconds> TimeLimitOf(const HandlersChain& chain) {
  for (const auto& h : chain) {
    if (const auto* step = h.target<TimeLimit>()) return step->limit;
  }
  return std::nullopt;
}

}  // namespace http
