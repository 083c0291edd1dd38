/*
 * Lists the six descriptions by pointer; each is a function-local static, so the pointers stay
 * valid.
 */
#include "core/collection/kinds/description.h"

namespace collection {

const std::vector<const Description*>& All() {
  static const std::vector<const Description*> all{&Themes(),         &Styles(),        &Translations(),
                                                   &ScriptSettings(), &ResourceTypes(), &TreeStructures()};
  return all;
}

}  // namespace collection
