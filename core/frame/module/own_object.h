// The logic's half of a check on an object that records its owner (a user's components,
// a dashboard's saved versions): the caller acts on his own objects and names no other
// owner; the root user and administrators act on any.
#pragma once

#include <functional>
#include <string_view>

namespace frame {

// Refuses with 401 ErrNoPerm a caller other than the stored object's owner (`stored`:
// whether an object is stored at all), or a write naming another owner (`named_owner`,
// empty when it names none), unless `privileged` says the caller is the root user or an
// administrator; `privileged` is asked only then.
void RequireOwnObject(std::string_view caller, bool stored, std::string_view stored_owner,
                      std::string_view named_owner, const std::function<bool()>& privileged);

}  // namespace frame
