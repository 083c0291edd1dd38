/*
 * Holds the steps of CopyByJson that need no template: the trip through text, the merge and the
 * error wording.
 */
#include "lib/json/copy_by_json.h"

#include <boost/system/system_error.hpp>

namespace json::detail {

value RoundTrip(const value& src) {
  std::string text;
  try {
    text = Marshal(src);
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("unable to marshal src: ") + e.what());
  }
  // Parse stands outside the try, so its exceptions do not get the marshal prefix here.
  return Parse(text);
}

std::string ConversionErrorText(const std::exception& e) {
  if (auto* system = dynamic_cast<const boost::system::system_error*>(&e)) return system->code().message();
  return e.what();
}

void MergeInto(value& into, value from, bool deep) {
  // Unless both sides are objects there is nothing to merge, and from replaces into whole, even
  // with null.
  if (!into.is_object() || !from.is_object()) {
    into = std::move(from);
    return;
  }
  object& target = into.get_object();
  for (auto& kv : from.get_object()) {
    auto it = target.find(kv.key());
    if (it == target.end()) {
      target.emplace(kv.key(), std::move(kv.value()));
    } else if (deep) {
      MergeInto(it->value(), std::move(kv.value()), true);
    } else {
      it->value() = std::move(kv.value());
    }
  }
}

}  // namespace json::detail
