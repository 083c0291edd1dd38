// The workbook import of a model's records, as the record front calls it. No importer is
// bound yet: until one is, the front answers the import route with 501.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::import::logic {

// One upload as the front hands it over; the file stays the request's, the importer
// stages its own copy.
struct ImportParam {
  std::string project;
  std::string remote_addr;
  std::string request_type = "user";
  std::string user_id;
  std::string table_id;    // the model id
  std::string not_skip;    // "true": rows of an existing id overwrite it
  std::string replace_all;
  std::string file_name;   // the upload's own name
  std::string content;     // the upload's bytes
  std::string columns;     // JSON text: workbook column to record field
  std::vector<std::string> repeat_field;
};

class Importer {
 public:
  virtual ~Importer() = default;
  // Imports the first sheet: {"successCount", "failCount", "failList"}; a failed import
  // is 400/120210005.
  virtual json::object ImportExcel(const ctx::Context& c, const ImportParam& in) const = 0;
};

}  // namespace record::import::logic
