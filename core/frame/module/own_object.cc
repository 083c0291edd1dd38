/*
 * Refuses a caller who touches another's object, asking privileged() only when an owner differs,
 * so work on one's own object never runs it.
 */
#include "core/frame/module/own_object.h"

#include "lib/errors/response_error.h"

namespace frame {

void RequireOwnObject(std::string_view caller, bool stored, std::string_view stored_owner,
                      std::string_view named_owner, const std::function<bool()>& privileged) {
  const bool foreign_object = stored && stored_owner != caller;
  // A blank named_owner counts as none named.
  const bool foreign_name = !named_owner.empty() && named_owner != caller;
  if ((foreign_object || foreign_name) && !privileged()) throw errors::ErrNoPerm;
}

}  // namespace frame
