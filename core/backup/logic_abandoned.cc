// The jobs a stopped process left behind: their backup record still "running" and their
// task still "ongoing", which nothing would ever end.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "core/backup/logic_impl.h"
#include "core/backup/task/logic.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"
#include "lib/util/time_text.h"
#include "lib/util/time_value.h"

namespace backup::logic {

namespace {

// Whether the time text under `key` lies before `before` (Unix seconds); a missing or
// unreadable time counts as not before, so such a row is left as it is.
bool Before(const json::object& doc, const char* key, int64_t before) {
  const std::string text = json::TextAt(doc, key);
  if (text.empty()) return false;
  try {
    return util::timex::ParseRFC3339(text).Unix() < before;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void Backup::EndAbandoned(const ctx::Context& c, const std::string& project) const {
  // A job ends at its deadline, so one begun before it (and a minute's margin for the
  // clocks of other instances) runs nowhere any more.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(deps_.slot->limit()).count();
  const int64_t before = util::timex::Time(util::timex::SystemNow(), util::timex::Zone::UTC()).Unix() - limit - 60;

  db::QueryOption records;
  records.filter = json::object{{"status", "running"}};
  records.project = json::object{{"createTime", 1}, {"status", 1}, {"name", 1}, {"type", 1}};
  for (const json::object& doc : deps_.backups->Query(c, project, std::move(records)).docs) {
    const std::string id = json::TextAt(doc, "id");
    if (deps_.slot->Holds(project, id) || !Before(doc, "createTime", before)) continue;
    // A restore's trees first: a record ended with its staging unsettled would leave it for good.
    if (json::TextAt(doc, "type") == "import") {
      try {
        SettleRestore(c, project, id);
      } catch (const std::exception&) {
        continue;
      }
    }
    logger::Warnf("项目[%s]的备份记录[%s %s]停留在运行中，标记为失败", project, id, json::TextAt(doc, "name"));
    try {
      deps_.backups->Update(c, project, id, json::object{{"status", "fail"}, {"log", kAbandoned}});
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]更新备份记录[%s]失败:%s", project, id, e.what());
    }
  }

  db::QueryOption tasks;
  tasks.filter = json::object{{"status", "ongoing"}};
  tasks.project = json::object{{"startTime", 1}, {"type", 1}, {"status", 1}};
  for (const json::object& doc : deps_.tasks->Query(c, project, std::move(tasks)).docs) {
    const std::string id = json::TextAt(doc, "id"), type = json::TextAt(doc, "type");
    if (type != task::kBackupType && type != task::kRestoreType) continue;  // other kinds' tasks
    if (deps_.slot->Holds(project, id) || !Before(doc, "startTime", before)) continue;
    // The process stopped between the job's record and its task: the job itself ended well.
    std::optional<json::object> record;
    try {
      record = deps_.backups->Get(c, project, id);
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]读取备份记录[%s]失败:%s", project, id, e.what());
    }
    if (record && json::TextAt(*record, "status") == "succeed") {
      logger::Warnf("项目[%s]的任务[%s %s]停留在进行中，其记录已成功，标记为完成", project, id, type);
      EndTask(project, id, "", type == task::kBackupType ? kExportDone : kImportDone);
      continue;
    }
    logger::Warnf("项目[%s]的任务[%s %s]停留在进行中，标记为失败", project, id, type);
    EndTask(project, id, kAbandoned, nullptr);
  }
}

}  // namespace backup::logic
