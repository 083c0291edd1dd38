// The open ids of followers over the SQL client (user::face::OpenIds).
#pragma once

#include <memory>

#include "core/user/face/open_ids.h"

namespace db {
class Client;
}

namespace user::store {

std::shared_ptr<face::OpenIds> NewOpenIds(std::shared_ptr<db::Client> db);

}  // namespace user::store
