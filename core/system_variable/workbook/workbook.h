// System variables from workbooks: the import (creating each row's variable, or changing
// the one holding its uid when "notSkip" is "true") and the update by uid. Every sheet is
// read, titles in row 1, then name, uid, type and value per row; each written row goes
// through Create or Update with their checks, logs and messages. Failures are thrown as
// errors::ResponseError; the rows written before one stay written.
#pragma once

#include <memory>
#include <string>

#include "core/system_variable/logic_impl.h"
#include "lib/xlsx/reader.h"

namespace oplog::logic {
class Writer;
}
namespace user::store {
class Reads;
}

namespace system_variable::logic {

struct WorkbookDeps {
  std::shared_ptr<const Variables> variables;
  std::shared_ptr<const store::SystemVariable> store;
  std::shared_ptr<const oplog::logic::Writer> log;  // may be null: no import log
  std::shared_ptr<const user::store::Reads> users;  // may be null: the log names no user
  xlsx::Limits limits;
  std::string folder = "fileServer/excel";  // where uploads and downloads are staged
};

// {"status": "数据导入完成", "successCount", "failCount", "failList"}.
json::object ImportExcel(const WorkbookDeps& d, const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& not_skip, const std::string& path);
// {"status": "数据修改完成", ...}.
json::object UpdateExcel(const WorkbookDeps& d, const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& path);

}  // namespace system_variable::logic
