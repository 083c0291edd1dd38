#include <boost/json/parse.hpp>

#include <stdexcept>

#include "lib/json/json.h"

namespace json {

value Parse(std::string_view text) {
  boost::json::error_code ec;
  boost::json::parse_options options;
  options.max_depth = 1000;  // documents nest deeper than the reader's default of 32
  value v = boost::json::parse(text, ec, {}, options);
  if (ec) throw std::invalid_argument(ec.message());
  return v;
}

}  // namespace json
