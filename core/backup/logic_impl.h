// The backup logic behind "/core/backup" and core.BackupService: the export of a project
// into its backup folder and the restore from one, each a job in the one slot of the
// process; the records of "backup"; the entries of the operation log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/backup/job.h"
#include "core/backup/store.h"
#include "core/backup/task/logic.h"
#include "core/collection/logic.h"
#include "core/frame/backup/parts.h"
#include "lib/zip/limits.h"

namespace zipio {
class Package;
}
namespace mq {
class MQ;
}
namespace oplog::logic {
class AuditLog;
}
namespace platform::ops {
class Operations;
}

namespace backup::logic {

using Page = collection::logic::Page;

struct Caller {
  std::string user_id;
  std::string remote_addr;
};

struct Settings {
  std::string root;            // the backup root (setting `Backup`)
  uint64_t min_free_gib = 0;   // `MaxFreeDiskSpaceForBackup`; 0 counts as 10
  std::string version;         // the service's, written into the manifest
  size_t page = 1000;          // rows per page of a module file
  std::string file_server;     // the file server's tree (the media library below it)
  std::string html;            // the front end's pages
  // What an uploaded package may hold: far beyond the dashboards' packages. A package of
  // an uploaded backup may carry "log.json" twice (the record, then the folder's own copy).
  zipio::Limits limits{uint64_t{64} << 30, 1000000, uint64_t{256} << 30, 1024, "log.json"};
};

struct Deps {
  std::shared_ptr<const store::Records> backups;
  std::shared_ptr<const task::TaskManager> tasks;
  std::shared_ptr<const store::Tables> tables;
  Parts parts;
  RemoteParts remote;  // exported after the local parts, restored after their commit
  std::shared_ptr<Slot> slot;
  std::shared_ptr<mq::MQ> mq;                                 // may be null: no progress message
  std::shared_ptr<const platform::ops::Operations> platform;  // may be null: no remote parts
  std::shared_ptr<const oplog::logic::AuditLog> audit;        // may be null: no entries
  // What tells the `CredentialKey` of the backup's service (CredentialCheck); "" without one.
  std::string credential_check;
};

class Backup {
 public:
  Backup(Settings settings, Deps deps);

  // Starts the export of the project (`ExportPara`) and answers the new backup id.
  std::string Export(const ctx::Context& c, const std::string& project, const Caller& caller,
                     const json::object& para) const;
  // Starts the restore (`ImportPara`) of the project's backup `id` and answers the task id.
  // A rule other than 1, 2 or 3 is refused before anything starts.
  std::string Import(const ctx::Context& c, const std::string& project, const Caller& caller,
                     const json::object& para) const;

  // The record, {} for an id no record has.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const;
  Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  // Only "name", "log", "status", "tableIds", "tableTitles" and "item" may change.
  void Update(const ctx::Context& c, const std::string& project, const std::string& id,
              const json::object& doc) const;
  // An export record's folder goes with it; the "删除备份" entry.
  void Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id) const;

  // The package of the backup, written into the sink it is given; the record, the folder
  // and the format's bounds are checked before (so a refusal comes before the first byte).
  using PackageWriter = std::function<void(const std::function<void(std::string_view)>& sink)>;
  PackageWriter Download(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& id, const std::string& password) const;
  // An uploaded package (`open` reads it under the limits): unpacked into a staging folder,
  // its "log.json" made the record, the folder renamed into place; nothing stays on disk
  // when it fails before the rename.
  void Upload(const ctx::Context& c, const std::string& project, const Caller& caller,
              const std::function<std::unique_ptr<zipio::Package>(const zipio::Limits&)>& open) const;

  // The folder of the project's backup `id`: root, project and id (never a stored path).
  std::string FolderOf(const std::string& project, const std::string& id) const;
  // The running job's pause, for the task manager.
  void Pause(const std::string& project, const std::string& task) const { deps_.slot->Pause(project, task); }

  // At start-up: the project's backup records left "running" and backup or restore tasks
  // left "ongoing" by a process that ended during the job, ended "fail" with kAbandoned (a task
  // whose record had succeeded: "finish").
  // Only those begun longer ago than a job may run (no instance can still be running them)
  // and not held by this process's slot.
  void EndAbandoned(const ctx::Context& c, const std::string& project) const;

  const Settings& settings() const { return settings_; }

 private:
  void RunExport(const JobContext& job, const std::string& project, const Caller& caller, const std::string& id,
                 const std::string& name, const json::object& item) const;
  void RunImport(const JobContext& job, const std::string& project, const Caller& caller, const std::string& id,
                 const std::string& source, const std::string& name, const std::map<std::string, int>& rules,
                 const json::object& item) const;
  // The task record of a new job, "ongoing" at 0.
  void StartTask(const std::string& project, const Caller& caller, const std::string& id, const char* type) const;
  // The progress stored into the task and announced on "historycomputed".
  void Progress(const std::string& project, const std::string& id, double progress, bool store = true) const;
  // "finish" without a failure, "fail" with it, or "pause" for a stopped job.
  void EndTask(const std::string& project, const std::string& id, const std::string& failure, const char* finish,
               bool paused = false) const;
  // How a job ended, for its record, its task and its entry.
  struct JobEnd {
    std::string project;
    Caller caller;
    std::string id, started, name;
    bool stopped = false;
    std::string failure;
  };
  // The record "pause", "fail" or `succeeded`; the task likewise ("finish" with
  // `finish`); the entry of `type` ("%s于%s<verb>[%s]成功！" or "...失败，%s").
  void EndJob(const JobEnd& end, json::object succeeded, const char* type, const char* verb,
              const char* finish) const;
  void WriteLog(const std::string& project, const Caller& caller, const std::string& type,
                const std::string& diff) const;
  // Throws when the disk under the root has less room than the setting asks.
  void CheckFreeSpace() const;

  Settings settings_;
  Deps deps_;
};

// Thrown by a job's stop check, to end it as paused.
struct Stopped {};

// The message of a job that a pause (or its deadline) stopped.
inline constexpr const char* kStopped = "手动终止任务！";
inline constexpr const char* kAbandoned = "任务运行中服务已停止，任务未完成";
// What the task of a job that ended well keeps.
inline constexpr const char* kExportDone = "完成备份！";
inline constexpr const char* kImportDone = "完成还原！";
inline constexpr const char* kBusy = "一次仅能有一个备份任务，已有正在备份的任务，请稍等！";

}  // namespace backup::logic
