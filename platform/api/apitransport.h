// Extra request headers for a REST call, carried inside the call's context.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lib/context/context.h"

namespace platform::apitransport {

struct Transport {
  std::map<std::string, std::string> req_header;  // set on every REST request of the context
};

inline const ctx::Key<Transport> kTransportKey{"apitransport.transport"};

// A child context holding the transport; it hides one stored earlier.
inline ctx::Context NewClientContext(const ctx::Context& c, Transport t) { return c.With(kTransportKey, std::move(t)); }

// The transport of the context, or nullopt when it holds none.
inline std::optional<Transport> FromClientContext(const ctx::Context& c) {
  const Transport* t = c.Get(kTransportKey);
  if (t == nullptr) return std::nullopt;
  return *t;
}

}  // namespace platform::apitransport
