// The first sheet read row by row into the converted row records, with every reading check
// made before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/record/import/columns.h"
#include "lib/json/json.h"

namespace xlsx {
class Workbook;
}

namespace record::import::logic {

struct SheetRow {
  uint32_t number = 0;  // the sheet's row number
  json::object record;  // field key -> converted value, "id" when the sheet gave one
};

struct FirstSheet {
  std::vector<SheetRow> rows;
  // (field key, title) of the unique columns in the order of the title row.
  std::vector<std::pair<std::string, std::string>> unique;
  uint32_t stopped_at = 0;  // the blank row that ended the reading above rows with cells
};

// The cell reference of a 0-based column and a row number ("C7").
std::string CellRef(uint32_t column, uint32_t row);

// Reads the first sheet; run-ending failures are thrown as 120210005 naming the cell, a
// workbook the reader refuses as 400 with the reader's text. `device_ids`: record ids must
// pass the identifier rule.
FirstSheet ReadFirstSheet(xlsx::Workbook& workbook, const std::map<std::string, Column>& columns, bool device_ids,
                          const RelationLookup& lookup);

// Throws the failure as the run's 120210005, whose message names the cause's code, its
// data ("index", "key", "colTitle") and the cell when there is one.
[[noreturn]] void FailRun(std::exception_ptr cause, const std::string& cell = {});

}  // namespace record::import::logic
