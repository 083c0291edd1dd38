// The workbook import of a model's records, as the record front calls it: the first sheet
// becomes records (created, or updated where the caller allows it), further sheets become
// device settings of the stored records.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace http {
class FormFile;
}

namespace record::import::logic {

// One upload as the front hands it over; the file stays the request's (read in place
// where the frame spooled it), the importer stages its own private copy.
struct ImportParam {
  std::string project;
  std::string remote_addr;
  std::string request_type = "user";
  std::string user_id;
  std::string table_id;     // the model id
  std::string not_skip;     // exactly "true": rows matching stored records update them
  std::string replace_all;  // exactly "true": the model's records are replaced by the sheet's
  const http::FormFile* file = nullptr;
  std::string columns;  // JSON text: the column descriptions of the settings sheets
  std::vector<std::string> repeat_field;
};

class Importer {
 public:
  virtual ~Importer() = default;
  // {"status": "数据导入完成", "successCount", "failCount", "failList"} (and "stoppedAtRow" when a blank
  // row ended the reading above rows with cells); a failed run is 400/record::codes::kImportFailed
  // with its cause, whose data names the row or column and the "cell".
  // Codes: record::codes::kImportFailed; its causes codes of the sheet (record::codes::kDuplicateColumn,
  // record::codes::kRequiredCellBlank, record::codes::kDuplicateRowID, record::codes::kBadRecordID,
  // record::codes::kNotDecimal, frame::codes::kBadTimeText, table_record::codes::kNotJSONList,
  // table_record::codes::kNotJSONObject) or of the writes (record::codes::kAddRefused,
  // frame::codes::kUniqueValueTaken, frame::codes::kBlankID, errors::codes::kWriteFailed).
  virtual json::object ImportExcel(const ctx::Context& c, const ImportParam& in) const = 0;
};

}  // namespace record::import::logic
