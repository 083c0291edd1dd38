/*
 * Builds key and id texts without escaping, so {"a:b", "c"} and {"a", "b:c"} both join to "a:b:c".
 */
#include "lib/cache/keys.h"

#include "lib/util/loose_values.h"

namespace cache {

std::string GetKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) key += ':';
    key += p;
    first = false;
  }
  return key;
}

std::string IdText(const json::value& id) { return util::loose::InterfaceTypeToString(id); }

}  // namespace cache
