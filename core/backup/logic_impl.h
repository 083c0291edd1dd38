// The backup logic behind "/core/backup" and core.BackupService: the export of a project
// into its backup folder and the restore from one, each a job in the project's slot (one
// job per project across instances); the records of "backup"; the entries of the
// operation log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/backup/job.h"
#include "core/backup/live_uploads.h"
#include "core/backup/logic.h"
#include "core/backup/project_trees.h"
#include "core/backup/store.h"
#include "core/backup/task/logic.h"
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

struct Settings {
  std::string root;            // the backup root (setting `Backup`)
  uint64_t min_free_gib = 0;   // `MaxFreeDiskSpaceForBackup`; 0 counts as 10
  std::string version;         // the service's, written into the manifest
  size_t page = 1000;          // rows per page of a module file
  TreeLayout trees;            // where each project's trees lie
  std::string root_user;       // the root user, whose row only he restores
  // What an uploaded package may hold: far beyond the dashboards' packages. A package of
  // an uploaded backup may carry "log.json" twice (the record, then the folder's own copy).
  zipio::Limits limits{uint64_t{64} << 30, 1000000, uint64_t{256} << 30, 1024, "log.json"};
  // An upload unpacks to at most this many times its package's size (`MaxBackupUnpackRatio`):
  // far above what the service's own module files and trees compress to, far below a
  // package made to fill the disk.
  uint64_t unpack_ratio = 200;
};

struct Deps {
  std::shared_ptr<const store::Records> backups;
  std::shared_ptr<const task::TaskManager> tasks;
  std::shared_ptr<const store::Tables> tables;
  Parts parts;
  RemoteParts remote;  // exported after the local parts, restored after their commit
  std::shared_ptr<Slot> slot;
  std::shared_ptr<LiveUploads> uploads;
  std::shared_ptr<mq::MQ> mq;                                 // may be null: no progress message
  std::shared_ptr<const platform::ops::Operations> platform;  // may be null: no remote parts
  std::shared_ptr<const oplog::logic::AuditLog> audit;        // may be null: no entries
  // What tells the `CredentialKey` of the backup's service (CredentialCheck); "" without one.
  std::string credential_check;
  // The key that signs the manifests (ManifestKey), derived from the same setting.
  std::string manifest_key;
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
  // The unpacked total is bounded by the smallest of the cap, `unpack_ratio` times the
  // package's `size` and the room under the root above the reserve, on the central
  // directory before a byte is written and on the bytes as they are written.
  void Upload(const ctx::Context& c, const std::string& project, const Caller& caller, uint64_t size,
              const std::function<std::unique_ptr<zipio::Package>(const zipio::Limits&)>& open) const;
  // Held while an upload stages `name` below the project's folder, so no sweep removes it.
  std::unique_ptr<LiveUploads::Hold> HoldUpload(const std::string& project, const std::string& name) const {
    return std::make_unique<LiveUploads::Hold>(*deps_.uploads, project, name);
  }

  // The bytes free under the root above the `MaxFreeDiskSpaceForBackup` reserve (0 when
  // the disk holds less than the reserve).
  uint64_t RoomAboveReserve() const;
  // The folder of the project's backups, below the root.
  std::string ProjectFolder(const std::string& project) const;
  // The folder of the project's backup `id`: root, project and id (never a stored path).
  std::string FolderOf(const std::string& project, const std::string& id) const;
  // The running job's pause, for the task manager.
  void Pause(const std::string& project, const std::string& task) const { deps_.slot->Pause(project, task); }

  // At start-up and every minute: the project's backup records left "running" and backup
  // or restore tasks left "ongoing" by a job whose slot lease lapsed (its process died),
  // ended "fail" with kAbandoned (a task whose record had succeeded: "finish"); an
  // export's folder removed, a restore's staging undone; the upload staging no live
  // upload holds removed. A live job, here or on another instance, is left alone.
  void EndAbandoned(const ctx::Context& c, const std::string& project) const;

  // Ends what a restore job left of its trees once the job runs no more (it ended, or its
  // process did): a restore whose transaction committed gets the rest of its trees swapped
  // in, one that did not has its staging removed. Safe to call again, and for a job that
  // staged nothing. Throws when the job's record cannot be read (the staging stays then).
  void SettleRestore(const ctx::Context& c, const std::string& project, const std::string& job) const;

  const Settings& settings() const { return settings_; }

 private:
  void RunExport(const JobContext& job, const std::string& project, const Caller& caller, const std::string& id,
                 const std::string& name, const json::object& item) const;
  void RunImport(const JobContext& job, const std::string& project, const Caller& caller, const std::string& id,
                 const std::string& source, const std::string& name, const std::map<std::string, int>& rules,
                 const json::object& item, const ImportGrants& grants) const;
  // Throws unless the folder is one this deployment signed with every file as listed, or
  // the root user took a package made elsewhere as `foreign`; another `CredentialKey` is
  // refused whoever asks. Answers the manifest's format; `hashed` gets the hashes of the
  // folder's files where it read them all (by path below the folder), so no later check
  // reads a file again for its hash.
  int64_t CheckTrust(const json::object& manifest, const std::string& folder, const Caller& caller,
                     const ImportGrants& grants, std::map<std::string, std::string>& hashed) const;
  // A tree of the target project and where the backup folder holds it ("" when the backup
  // holds none there, so the target's goes).
  struct RestoreTree {
    ProjectTree tree;
    std::string source;
  };
  // The target project's trees the backup brings back; a role the backup did not take
  // (the first format: all but the library and the categories) is left as it is.
  std::vector<RestoreTree> PlanTrees(const json::object& manifest, int64_t format, const std::string& folder,
                                     const std::string& project) const;
  // Stages every tree beside its target, or none of them (throws).
  void StageTrees(const std::vector<RestoreTree>& trees, const std::string& job) const;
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
    const JobContext* job = nullptr;  // told that the job is finishing
  };
  // The record "pause", "fail" or `succeeded`; the task likewise ("finish" with
  // `finish`); the entry of `type` ("%s于%s<verb>[%s]成功！" or "...失败，%s").
  void EndJob(const JobEnd& end, json::object succeeded, const char* type, const char* verb,
              const char* finish) const;
  void WriteLog(const std::string& project, const Caller& caller, const std::string& type,
                const std::string& diff) const;
  // Throws when the disk under the root has less room than the setting asks.
  void CheckFreeSpace() const;
  // The most an upload of `size` bytes may unpack to, and which bound that is.
  struct UnpackBound {
    uint64_t bytes = 0;
    std::string what;
  };
  UnpackBound BoundOfUpload(uint64_t size) const;
  // The backup `id` may be downloaded or restored: its record "succeed", its folder
  // holding a manifest that reads. Throws the reason otherwise.
  void CheckWhole(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // Whether the job `id` of the project still runs here or on another instance (true when
  // Redis cannot tell).
  bool StillRunning(const std::string& project, const std::string& id) const;
  void RemoveDeadUploads(const std::string& project) const;

  Settings settings_;
  Deps deps_;
};

// Whether the selection flags (`item`) choose `flag`.
inline bool Selected(const json::object& item, const char* flag) {
  const json::value* v = item.if_contains(flag);
  return v && v->is_bool() && v->get_bool();
}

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
