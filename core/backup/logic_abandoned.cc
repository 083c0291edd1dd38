// The jobs and uploads a stopped process left behind: a backup record still "running", its
// task still "ongoing", an export's partial folder, an upload's staging, which nothing
// would ever end. A job is live while it holds its project's slot lease (job.h); every
// other one is ended.
#include <cctype>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "core/backup/live_uploads.h"
#include "core/backup/logic_impl.h"
#include "core/backup/task/logic.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"

namespace backup::logic {

namespace fs = std::filesystem;

namespace {

// The staging an upload makes below the project's folder: a folder named by a UUID, or the
// remote call's spooled package "upload-" and a UUID.
bool UploadStaging(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  const auto uuid = [](std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (s[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(s[i])))) return false;
    }
    return true;
  };
  std::error_code ec;
  if (entry.is_directory(ec)) return uuid(name);
  return entry.is_regular_file(ec) && name.starts_with("upload-") && uuid(std::string_view(name).substr(7));
}

}  // namespace

bool Backup::StillRunning(const std::string& project, const std::string& id) const {
  const std::optional<bool> live = deps_.slot->Live(project, id);
  // Redis cannot tell: the job is left alone until a later sweep can.
  return !live || *live;
}

void Backup::EndAbandoned(const ctx::Context& c, const std::string& project) const {
  db::QueryOption records;
  records.filter = json::object{{"status", "running"}};
  records.project = json::object{{"status", 1}, {"type", 1}, {"name", 1}};
  for (const json::object& doc : deps_.backups->Query(c, project, std::move(records)).docs) {
    const std::string id = json::TextAt(doc, "id");
    if (StillRunning(project, id)) continue;
    // One record that cannot be ended leaves the others to be.
    try {
      // Read again after the lease was found free: a job that ended meanwhile wrote its end
      // before it let the lease go.
      const std::optional<json::object> now = deps_.backups->Get(c, project, id);
      if (!now || json::TextAt(*now, "status") != "running") continue;
      logger::Warnf("项目[%s]的备份记录[%s %s]停留在运行中，标记为失败", project, id, json::TextAt(doc, "name"));
      if (json::TextAt(*now, "type") == "export") {
        std::error_code ec;
        fs::remove_all(FolderOf(project, id), ec);
        if (ec) logger::Errorf("项目[%s]删除未完成的备份文件夹[%s]失败:%s", project, id, ec.message());
      } else {
        // A restore's trees first: its swaps finished when its marker committed, its staging
        // removed when not. A failure leaves the record running for the next sweep, as a
        // record ended with its staging unsettled would leave that staging for good.
        SettleRestore(c, project, id);
      }
      deps_.backups->Update(c, project, id, json::object{{"status", "fail"}, {"log", kAbandoned}});
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]结束遗留的备份记录[%s]失败:%s", project, id, e.what());
    }
  }

  db::QueryOption tasks;
  tasks.filter = json::object{{"status", "ongoing"}};
  tasks.project = json::object{{"type", 1}, {"status", 1}};
  for (const json::object& doc : deps_.tasks->Query(c, project, std::move(tasks)).docs) {
    const std::string id = json::TextAt(doc, "id"), type = json::TextAt(doc, "type");
    if (type != task::kBackupType && type != task::kRestoreType) continue;  // other kinds' tasks
    if (StillRunning(project, id)) continue;
    std::optional<json::object> record;
    try {
      if (json::TextAt(deps_.tasks->Get(c, project, id), "status") != "ongoing") continue;
      record = deps_.backups->Get(c, project, id);
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]读取备份记录[%s]失败:%s", project, id, e.what());
      continue;
    }
    // The process stopped between the job's record and its task: the job itself ended well.
    if (record && json::TextAt(*record, "status") == "succeed") {
      logger::Warnf("项目[%s]的任务[%s %s]停留在进行中，其记录已成功，标记为完成", project, id, type);
      EndTask(project, id, "", type == task::kBackupType ? kExportDone : kImportDone);
      continue;
    }
    logger::Warnf("项目[%s]的任务[%s %s]停留在进行中，标记为失败", project, id, type);
    EndTask(project, id, kAbandoned, nullptr);
  }

  RemoveDeadUploads(project);
}

void Backup::RemoveDeadUploads(const std::string& project) const {
  std::error_code ec;
  fs::directory_iterator it(ProjectFolder(project), ec);
  // No backup of the project yet; a folder that cannot be read is tried again next time.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!UploadStaging(entry)) continue;
    const std::string name = entry.path().filename().string();
    const std::optional<bool> live = deps_.uploads->Live(project, name);
    if (!live || *live) continue;
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
    if (removed) {
      logger::Errorf("项目[%s]删除遗留的上传暂存[%s]失败:%s", project, name, removed.message());
    } else {
      logger::Warnf("项目[%s]删除遗留的上传暂存[%s]", project, name);
    }
  }
}

}  // namespace backup::logic
