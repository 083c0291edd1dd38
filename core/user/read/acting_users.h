// The user module's face::ActingUsers over the user reads and the change notices.
#pragma once

#include <memory>

#include "core/user/face/acting_users.h"
#include "core/user/reads.h"

namespace cache {
class ChangeNotices;
}

namespace user {

// Without `notices` every call reads the store.
std::shared_ptr<face::ActingUsers> NewActingUsers(std::shared_ptr<const store::Reads> users,
                                                        std::shared_ptr<cache::ChangeNotices> notices);

}  // namespace user
