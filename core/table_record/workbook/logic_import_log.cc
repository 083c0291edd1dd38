// The import log of the workbook property update: one entry per sheet written, through the
// one import and export log of the operation log.
#include <string>

#include "core/oplog/face/import_export_log.h"
#include "core/table_record/logic_impl.h"
#include "core/user/reads.h"

namespace table_record::logic {

void TableRecord::WriteImportLog(const ctx::Context& c, const Caller& who, const std::string& kind,
                                 const std::string& asset_name, size_t count, const std::string& model_id,
                                 const std::string& asset_id) const {
  if (!deps_.log) return;
  oplog::logic::ImportExportLog log;
  log.remote_addr = who.remote_addr;
  log.user_id = who.user_id;
  log.user_name = user::store::NameOrEmpty(deps_.users.get(), c, who.project, who.user_id);
  log.message = log.type = "表记录导入";
  log.port_type = "导入";
  log.kind = kind;
  log.object_name = asset_name;
  log.count = static_cast<int64_t>(count);
  log.table_name = model_id;
  log.record_id = asset_id;
  oplog::logic::WriteImportExportLog(deps_.log.get(), c, who.project, log);
}

}  // namespace table_record::logic
