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
  // Fields of the row's columns whose cell is empty or gives no value: stored as null when
  // the row is created, never as their empty value (a 0 nobody wrote).
  std::vector<std::string> unset;
  std::string refusal;  // why the row is refused without ending the run; empty: it is not
};

struct FirstSheet {
  std::vector<SheetRow> rows;
  // (field key, title) of the unique columns in the order of the title row.
  std::vector<std::pair<std::string, std::string>> unique;
  uint32_t stopped_at = 0;  // the blank row that ended the reading above rows with cells
};

// The cell reference of a 0-based column and a row number ("C7").
std::string CellRef(uint32_t column, uint32_t row);

// Reads the first sheet; run-ending failures are thrown as record::codes::kImportFailed naming the
// cell, a workbook the reader refuses as 400 with the reader's text. A title row (row 2) naming
// none of the model's columns ends the run before any row is read. A row that gives no field, or a
// decimal under a whole-number field, is kept with its refusal. `device_ids`: record ids must pass
// the identifier rule.
FirstSheet ReadFirstSheet(xlsx::Workbook& workbook, const std::map<std::string, Column>& columns, bool device_ids,
                          const RelationLookup& lookup);

// Throws the failure as the run's record::codes::kImportFailed: its message says in words what
// failed (`words`, else the cause's own message) and names the cell when there is one; its data
// holds the cause's code, the cause's data ("index", "key", "colTitle") and the "cell".
[[noreturn]] void FailRun(std::exception_ptr cause, const std::string& cell = {}, std::string words = {});

}  // namespace record::import::logic
