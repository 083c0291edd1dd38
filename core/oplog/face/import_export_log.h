// The one log entry of a whole workbook import or export: who did what to which object and
// how many rows it concerned, with its short HTML text for the log view. Stored through the
// writer without a broker message; it never fails its caller.
#pragma once

#include <cstdint>
#include <string>

#include "lib/context/context.h"

namespace oplog::logic {

class Writer;

struct ImportExportLog {
  std::string remote_addr;
  std::string user_id;
  std::string user_name;  // the acting user's name; "" when it could not be read
  std::string message;    // also names the operation in the text, as the entry's type
  std::string type;
  std::string port_type;   // the direction word ("导入")
  std::string kind;        // "表记录", "数据点", "报警规则" or another word
  std::string object_name; // the object's name (an import of records passes the model id)
  int64_t count = 0;
  std::string table_name;  // the model concerned
  std::string record_id;   // the record of data points and warning rules
  // What came of the rows, after the text's count ("成功2条, 失败1条"): the caller of a long
  // import whose connection dropped reads it here. Empty: nothing follows the count.
  std::string outcome;
};

void WriteImportExportLog(const Writer* writer, const ctx::Context& c, const std::string& project,
                          const ImportExportLog& log);

}  // namespace oplog::logic
