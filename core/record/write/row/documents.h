// The documents of a record write in the forms the writes take them.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "lib/util/time_value.h"

namespace record::write::logic {

// Keys with blanks or "#" lose them; the value moves to the cleaned key.
void CleanKeys(json::object& doc);
// The record id: a text as it stands, a number truncated and written back as text; "" for
// anything else.
std::string RecordID(json::object& doc);
// A user given as a document ("creator", "modifyUser") becomes its id; an absent one is
// `absent` (unless that is empty).
void UserIDOf(json::object& doc, std::string_view key, const std::string& absent);
// Null, false and numbers equal to zero: the values a typed update skips.
bool IsZeroValue(const json::value& v);
// A time text in its detected layout as RFC 3339 text; false when it does not parse.
bool TimeOfText(json::value& v);
// Who changed a record and when: "modifyUser" as an id (the caller when absent),
// "modifyTime" as RFC 3339 text (a sent text converted where it parses, now when absent).
void StampModification(json::object& doc, const std::string& user_id, const util::timex::Clock& clock);

// The point times of a device record's own computed points; true when one had a time.
bool RecordPointTimes(json::object& doc);

}  // namespace record::write::logic
