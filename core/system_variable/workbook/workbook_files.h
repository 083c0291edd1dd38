// The workbooks the variables hand out: the import and update templates and the export of
// a list. Each is written into a private staged file of its own (a new name, mode 0600,
// removed when written out), so concurrent downloads never touch each other's file.
#pragma once

#include <string>
#include <vector>

#include "lib/json/json.h"

namespace system_variable::logic {

// A workbook for download: its attachment name (percent-encoded) and its bytes.
struct WorkbookFile {
  std::string name;
  std::string content;
};

// Titles and three sample "number" rows; the two differ in their names only.
WorkbookFile ImportTemplate(const std::string& folder);
WorkbookFile UpdateTemplate(const std::string& folder);
// One row per variable in the order given: name, uid and value (a text as it is, a number
// in plain decimal form, another value as its JSON text, none left empty).
WorkbookFile ExportWorkbook(const std::string& folder, const std::vector<json::object>& docs);

// The export's value cell.
std::string ExportValue(const json::object& doc);

}  // namespace system_variable::logic
