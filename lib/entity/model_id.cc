/*
 * Tests an id by looking for characters outside the permitted set, then inverts the answer.
 */
#include "lib/entity/model_id.h"

#include "lib/util/char_rules.h"

namespace entity {

bool ModelIdCharacters(std::string_view id) {
  static const util::detail::CharRule kOutside(R"([^0-9a-zA-Z\p{Han}@!$():\-_]+)");
  return !kOutside.BrokenBy(id);
}

}  // namespace entity
