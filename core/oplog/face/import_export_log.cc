/*
 * Turns the summary of a workbook import or export into one log entry and passes it to the writer.
 * The kind decides its shape: data points and warning rules are tied to a record, table records to
 * a model, and other kinds to neither. The HTML sentence is built first, then the outcome and the
 * relation keys are added before the single Write.
 */
#include "core/oplog/face/import_export_log.h"

#include <ctime>
#include <exception>

#include "core/oplog/face/writer.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/html_escape.h"
#include "lib/util/time_text.h"

namespace oplog::logic {

void WriteImportExportLog(const Writer* writer, const ctx::Context& c, const std::string& project,
                          const ImportExportLog& log) {
  // A caller without a writer gets no entry and no error.
  if (!writer) return;
  try {
    const std::string now = util::timex::LocalClockText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
    const bool of_record = log.kind == "数据点" || log.kind == "报警规则";
    const bool of_table = log.kind == "表记录";
    const std::string object =
        of_record ? "表记录:" + log.object_name : of_table ? "表:" + log.object_name : log.object_name;
    // The entry only points at these two values, so they must stay alive until Write returns.
    const json::value data = json::object{{"name", log.kind}};
    const json::value old = json::object{{"name", object}};
    Entry e;
    e.announce = Entry::Announce::kNone;
    e.remote_addr = log.remote_addr;
    e.user_id = log.user_id;
    e.message = log.message;
    e.type = log.type;
    e.data = &data;
    e.old_data = &old;
    // The name goes into HTML text, so its markup characters are escaped first.
    const std::string name = util::html::Escape(log.user_name);
    e.own_fields["diff"] =
        of_record || of_table
            ? format::Sprintf("%s于%s:对%s进行%s,<span style=\"color: blue\">%s%d条数据</span>", name, now,
                              util::html::Escape(object), log.type, log.port_type, log.count)
            : format::Sprintf("%s于%s:进行%s,<span style=\"color: blue\">%s%d条数据</span>", name, now, log.type,
                              log.port_type, log.count);
    // Lands after the closing span, so it is not coloured: "导入3条数据</span>,成功2条, 失败1条".
    if (!log.outcome.empty()) e.own_fields["diff"] = std::string(e.own_fields["diff"].as_string()) + "," + log.outcome;
    if (of_record || of_table) e.own_fields["extName"] = log.table_name;
    // Only these kinds carry a record id, so only they name a relation.
    if (of_record) {
      e.relation = "tableData";
      e.related_id = log.record_id;
      e.own_fields["ext"] = json::object{{"id", log.record_id}};
      e.own_fields["dataTmpName"] = log.object_name;
      e.own_fields["objTmpName"] = log.object_name;
    }
    writer->Write(c, project, e);
  } catch (const std::exception& e) {
    logger::Debugf("导入导出日志写入失败: %s", e.what());
  }
}

}  // namespace oplog::logic
