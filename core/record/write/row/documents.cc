/*
 * Brings the parts of a record document into the forms the writes expect, changing the document in
 * place: key names, the record id, user references, time texts and the times of computed points.
 * The functions are separate steps, except that the modification stamp builds on the user and time
 * conversions.
 */
#include "core/record/write/row/documents.h"

#include <cmath>

#include "core/frame/errors.h"
#include "lib/errors/response_error.h"
#include "lib/util/rules.h"
#include "lib/util/time_text.h"

namespace record::write::logic {

void CleanKeys(json::object& doc) {
  std::vector<std::string> dirty;
  for (const auto& [k, v] : doc) {
    if (std::string_view(k).find_first_of(" #") != std::string_view::npos) dirty.emplace_back(k);
  }
  // Renaming waits until the scan is over, because erasing and inserting would disturb the
  // iteration. "a b#" becomes "ab", and a value already under "ab" is replaced.
  for (const auto& k : dirty) {
    std::string clean;
    for (char ch : k) {
      if (ch != ' ' && ch != '#') clean.push_back(ch);
    }
    json::value v = std::move(doc.at(k));
    doc.erase(k);
    doc[clean] = std::move(v);
  }
}

std::string RecordID(json::object& doc) {
  json::value* id = doc.if_contains("id");
  if (!id) return {};
  if (id->is_string()) return std::string(id->get_string());
  if (!id->is_number()) return {};
  const double n = std::trunc(id->to_number<double>());
  // The limit sits just under the int64 maximum of about 9.22e18, so the cast below stays defined.
  // By now 12.9 has become 12.
  if (!std::isfinite(n) || std::abs(n) >= 9.2e18) throw errors::New400Response(frame::codes::kBlankID, "");
  // Integers are printed from their own form, since passing through a double would lose digits
  // above 2^53.
  std::string text = id->is_double() ? std::to_string(static_cast<int64_t>(n)) : json::Marshal(*id);
  *id = text;
  return text;
}

void UserIDOf(json::object& doc, std::string_view key, const std::string& absent) {
  json::value* v = doc.if_contains(key);
  if (!v) {
    if (!absent.empty()) doc[key] = absent;
    return;
  }
  if (v->is_object()) {
    const json::value* id = v->get_object().if_contains("id");
    // The id is copied out first, because it lives inside the object that the assignment replaces.
    // A document without an id stays as it is.
    if (id) *v = json::value(*id);
  }
}

bool IsZeroValue(const json::value& v) {
  if (v.is_null()) return true;
  if (v.is_bool()) return !v.get_bool();
  if (v.is_number()) return v.to_number<double>() == 0;
  return false;
}

bool TimeOfText(json::value& v) {
  try {
    const std::string text(v.as_string());
    auto t = util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
    // Assigned last, so a text that fails to parse is left unchanged.
    v = util::timex::FormatRFC3339(*t);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void StampModification(json::object& doc, const std::string& user_id, const util::timex::Clock& clock) {
  UserIDOf(doc, "modifyUser", user_id);
  if (json::value* at = doc.if_contains("modifyTime"); at && at->is_string()) {
    TimeOfText(*at);  // a default's text; stays as it is when it does not parse
  } else if (!at) {
    doc["modifyTime"] = util::timex::FormatRFC3339(util::timex::Time::Now(clock, util::timex::Zone::Local()));
  }
}

// The point times of a device record's own computed points; true when one had a time.
bool RecordPointTimes(json::object& doc) {
  json::value* computed = doc.if_contains("computed");
  if (!computed || !computed->is_object()) return false;
  json::value* tags = computed->get_object().if_contains("tags");
  if (!tags || !tags->is_array()) return false;
  bool timed = false;
  for (auto& tag : tags->get_array()) {
    if (!tag.is_object()) continue;
    for (const char* key : {"startTime", "endTime"}) {
      json::value* t = tag.get_object().if_contains(key);
      if (!t || !t->is_object()) continue;
      util::rules::TagTime(t->get_object());
      // Set for each time object met, whatever TagTime made of it.
      timed = true;
    }
  }
  return timed;
}

}  // namespace record::write::logic
