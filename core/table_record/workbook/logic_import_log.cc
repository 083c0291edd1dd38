// The import log of the workbook property update: one entry per sheet written, without a
// message on the broker. It never fails its caller.
#include <ctime>
#include <exception>
#include <string>

#include "core/oplog/face/writer.h"
#include "core/table_record/logic_impl.h"
#include "core/user/reads.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/html_escape.h"
#include "lib/util/time_text.h"

namespace table_record::logic {

void TableRecord::WriteImportLog(const ctx::Context& c, const Caller& who, const std::string& kind,
                                 const std::string& asset_name, size_t count, const std::string& model_id,
                                 const std::string& asset_id) const {
  if (!deps_.log) return;
  try {
    const std::string user_name = user::store::NameOrEmpty(deps_.users.get(), c, who.project, who.user_id);
    const std::string now = util::timex::LocalClockText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
    const bool of_record = kind == "数据点" || kind == "报警规则";
    const std::string object = of_record ? "表记录:" + asset_name : asset_name;
    const json::value data = json::object{{"name", kind}};
    const json::value old = json::object{{"name", object}};
    oplog::logic::Entry e;
    e.announce = oplog::logic::Entry::Announce::kNone;
    e.remote_addr = who.remote_addr;
    e.user_id = who.user_id;
    e.message = "表记录导入";
    e.type = "表记录导入";
    e.data = &data;
    e.old_data = &old;
    e.own_fields["diff"] = format::Sprintf("%s于%s:对%s进行%s,<span style=\"color: blue\">%s%d条数据</span>",
                                           util::html::Escape(user_name), now, util::html::Escape(object),
                                           "表记录导入", "导入", static_cast<int64_t>(count));
    if (of_record) {
      e.relation = "tableData";
      e.related_id = asset_id;
      e.own_fields["ext"] = json::object{{"id", asset_id}};
      e.own_fields["extName"] = model_id;
    }
    deps_.log->Write(c, who.project, e);
  } catch (const std::exception& e) {
    logger::Debugf("表记录导入日志写入失败: %s", e.what());
  }
}

}  // namespace table_record::logic
