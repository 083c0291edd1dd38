// Helpers the user logic's files share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"
#include "lib/util/time_value.h"
#include "lib/json/fields.h"

namespace setting::store {
class SettingRows;
}

namespace user::logic {

// Local wall-clock time as "2006-01-02 15:04:05".
std::string LocalDateTime(const util::timex::Time& t);
util::timex::Time LocalNow();


// Whether the member is the boolean true.
bool IsTrue(const json::object& doc, std::string_view key);

// Whether a change of a user ends the user's sessions: a new password, disabling, closing.
bool EndsSessions(const json::object& change);

// A department-type value of a document as ids: a list of ids or of documents with an
// "id", one document or one id; null gives one empty id.
std::vector<json::value> FormatedList(const json::value& v);

// "timeoutTimeUse" from the document's "startTime" and "expireUse": a "custom" start is
// its "time" read in local time (400 / 120050006 when it does not read), any other type
// starts at `other_start`.
void SetValidityEnd(json::object& doc, const util::timex::Time& other_start);

// Link rows of a user: to a role; to a department record of `table` ("department" for
// the built-in departments).
entity::Row RoleLink(const std::string& user, const std::string& role);
entity::Row DeptLink(const std::string& user, const std::string& dept, const std::string& table);

// The password keys that never leave the user logic: the stored password, its history
// and the fields of a password change.
void DropSecrets(json::object& doc);

// The password deadline `seconds` from now as stored text; 400 for a span that is negative,
// no number an integer holds, or longer than a century (its time arithmetic would wrap).
std::string PasswordDeadline(const json::value& seconds);

// The settings' userExpand object, absent when the settings have none.
std::optional<json::object> ReadUserExpand(const ctx::Context& c, const setting::store::SettingRows& settings,
                                           const std::string& project);

// The own-password routes' refusal of a wrong old password.
[[noreturn]] void ThrowWrongOldPassword();

}  // namespace user::logic
