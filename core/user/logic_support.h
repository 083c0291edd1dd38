// Helpers the user logic's files share.
#pragma once

#include <string>

#include "lib/json/json.h"
#include "lib/util/time_value.h"

namespace user::logic {

// Local wall-clock time as "2006-01-02 15:04:05".
std::string LocalDateTime(const util::timex::Time& t);
util::timex::Time LocalNow();

// The text member, or empty.
std::string TextOf(const json::object& doc, std::string_view key);

// The password keys that never leave the user logic: the stored password, its history
// and the fields of a password change.
void DropSecrets(json::object& doc);

}  // namespace user::logic
