// The request's localiser, placed in the request context by the localisation middleware
// and read by the error writer.
#pragma once

#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.h"

namespace http {

class Localizer {
 public:
  virtual ~Localizer() = default;
  // The message with the given id in the localiser's language (then Chinese), with
  // `data` filled into its placeholders; empty text when there is none.
  virtual std::string Localize(std::string_view id, const boost::json::value& data) const = 0;
};

inline const ctx::Key<std::shared_ptr<const Localizer>> kLocalizerKey{"http.localizer"};

}  // namespace http
