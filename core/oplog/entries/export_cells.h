// The seven cells of an exported log entry: time, operator, type, address, content,
// object and the diff without its markup.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace oplog::logic {

const std::vector<std::string>& ExportTitles();

// "2024-03-05T14:07:09+08:00" as "2024-03-05 14:07:09": date and clock as the text has
// them, no zone conversion, no fraction; none for a text of another form.
std::optional<std::string> ExportTime(std::string_view rfc3339);

// The first name of the data, old data, record, model, dashboard or extension; "空".
std::string ExportContent(const json::object& entry);

// The name of what the entry's type acts on (the model, event, record or dashboard) when
// the entry carries it; else `start`, then the data's or old data's name; "空".
std::string ExportObject(const json::object& entry, std::string start);

// The diff without markup tags, trimmed of white space, non-breaking spaces as blanks.
std::string ExportDiff(std::string_view diff);

}  // namespace oplog::logic
