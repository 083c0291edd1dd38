/*
 * Guards the backup folders and disk, and keeps the three traces of a job in step: its backup
 * record, its row among the tasks and its audit entry. StartTask opens the task as "ongoing",
 * Progress moves it along, and EndJob closes the record, then the task, then writes the audit
 * entry. The same id names the record, the task and the export's folder, which is how these
 * methods and the sweep of abandoned jobs pair them. Checks and record edits throw to their
 * caller, while store errors during progress and at a job's end are only logged.
 */
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>

#include "core/backup/logic_impl.h"
#include "core/backup/manifest.h"
#include "core/oplog/face/audit.h"
#include "lib/json/fields.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/naming/store_names.h"
#include "lib/util/time_text.h"
#include "lib/util/time_value.h"

namespace backup::logic {

namespace fs = std::filesystem;

namespace {

std::string NowText() { return util::timex::FormatRFC3339(util::timex::Time(util::timex::SystemNow(), util::timex::Zone::Local())); }

}  // namespace

Backup::Backup(Settings settings, Deps deps) : settings_(std::move(settings)), deps_(std::move(deps)) {}

std::string Backup::ProjectFolder(const std::string& project) const {
  return naming::BackupFolder(settings_.root, project);
}

std::string Backup::FolderOf(const std::string& project, const std::string& id) const {
  // An id becomes one path segment: letters, digits, "-" and "_" only.
  const bool plain = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char ch) {
    // `ch` is unsigned because std::isalnum is undefined for the negative values that bytes above
    // 127 take where char is signed.
    return std::isalnum(ch) || ch == '-' || ch == '_';
  });
  // Delete and the sweep remove this path recursively, so the check must come before the join: an
  // empty id would name the project's whole folder, and ".." or "a/b" another one.
  if (!plain) throw errors::New400Response(400, "备份标识[%s]不是有效的标识", id);
  return (fs::path(ProjectFolder(project)) / id).string();
}

void Backup::CheckFreeSpace() const {
  struct statvfs st {};
  if (::statvfs(settings_.root.c_str(), &st) != 0) {
    throw errors::New(format::Sprintf("获取磁盘空间大小失败:%s", std::strerror(errno)));
  }
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; dividing by 2^30
  // gives GiB.
  const double free_gib = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / double(1 << 30);
  // Zero means unset and falls back to 10 GiB; exactly 10 GiB free still passes the check below.
  const uint64_t need = settings_.min_free_gib == 0 ? 10 : settings_.min_free_gib;
  if (free_gib < static_cast<double>(need)) {
    throw errors::New(format::Sprintf("磁盘剩余可用空间[%.2fGB]低于配置的最大空间[%dGB]，不会备份！", free_gib, need));
  }
}

// Bytes that may be written before free space falls to the reserve: with 25 GiB free and a reserve
// of 10, the result is 15 GiB.
uint64_t Backup::RoomAboveReserve() const {
  struct statvfs st {};
  if (::statvfs(settings_.root.c_str(), &st) != 0) {
    throw errors::New(format::Sprintf("获取磁盘空间大小失败:%s", std::strerror(errno)));
  }
  const uint64_t free = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  const uint64_t reserve_gib = settings_.min_free_gib == 0 ? 10 : settings_.min_free_gib;
  // A reserve above 2^34 - 1 GiB would lose its high bits in the shift and come out small; it
  // saturates instead, so the room is 0.
  const uint64_t reserve = reserve_gib > (UINT64_MAX >> 30) ? UINT64_MAX : reserve_gib << 30;
  // Both sides are unsigned, so a plain subtraction below the reserve would wrap to a huge room.
  return free > reserve ? free - reserve : 0;
}

void Backup::CheckWhole(const ctx::Context& c, const std::string& project, const std::string& id) const {
  const std::string folder = FolderOf(project, id);
  const auto record = deps_.backups->Get(c, project, id);
  if (!record) throw errors::New("备份[" + id + "]不存在");
  // A job that never finished leaves no whole backup, whatever its folder holds.
  const std::string status = json::TextAt(*record, "status");
  // Restores keep their records in the same store, so a succeeded record must also be of type
  // "export" to stand for a package.
  if (status != "succeed" || json::TextAt(*record, "type") != "export") {
    throw errors::New(format::Sprintf("备份[%s]未成功完成(状态[%s])，不能使用", id, status));
  }
  std::ifstream in(folder + "/" + kManifestFile, std::ios::binary);
  if (!in) throw errors::New("备份[" + id + "]的清单不存在，不能使用");
  std::stringstream text;
  text << in.rdbuf();
  try {
    // The throw is caught just below, so broken JSON and valid JSON that is no object, such as
    // "[]", get the same message.
    if (!json::Parse(text.str()).is_object()) throw std::runtime_error("not an object");
  } catch (const std::exception&) {
    throw errors::New("备份[" + id + "]的清单无法读取，不能使用");
  }
}

// A failed create throws, unlike the later task updates. "ongoing" is the status the sweep looks
// for.
void Backup::StartTask(const std::string& project, const Caller& caller, const std::string& id,
                       const char* type) const {
  json::object task{{"id", id},        {"mark", id},     {"type", type}, {"startTime", NowText()},
                    {"status", "ongoing"}, {"creator", json::object{{"id", caller.user_id}}}, {"progress", 0}};
  deps_.tasks->Create(ctx::Context(), project, task);
}

// Progress runs from 0 to 1. With `store` false the value is only published, leaving the task row
// as it was.
void Backup::Progress(const std::string& project, const std::string& id, double progress, bool store) const {
  const ctx::Context c;
  try {
    // Store and publish share one try: a failed store skips the publish too, and the job goes on.
    if (store) deps_.tasks->Progress(c, project, id, progress);
    if (deps_.mq) deps_.mq->Publish(c, {"historycomputed", project, id}, json::Marshal(json::object{{"progress", progress}}));
  } catch (const std::exception& e) {
    logger::Errorf("更新任务管理进度错误: %s", e.what());
  }
}

// `paused` outranks `failure`, whose text then becomes the reason shown. `finish` is read only on
// success, so it may be null otherwise.
void Backup::EndTask(const std::string& project, const std::string& id, const std::string& failure,
                     const char* finish, bool paused) const {
  json::object change;
  if (paused) {
    change = json::object{{"status", "pause"}, {"content", json::object{{"error", failure}}}};
  } else if (failure.empty()) {
    change = json::object{{"status", "finish"}, {"progress", 1}, {"content", json::object{{"finish", finish}}}};
  } else {
    change = json::object{{"status", "fail"}, {"content", json::object{{"error", failure}}}};
  }
  // A task left "ongoing" by a failed update is ended by a later sweep, once its job is no longer
  // live.
  try {
    deps_.tasks->Update(ctx::Context(), project, id, std::move(change));
  } catch (const std::exception& e) {
    logger::Errorf("更新任务管理状态错误: %s", e.what());
  }
}

void Backup::EndJob(const JobEnd& end, json::object succeeded, const char* type, const char* verb,
                    const char* finish) const {
  // Set before the final status is written: whoever sees that status and starts the project's next
  // job at once is made to wait rather than refused.
  if (end.job) end.job->Finishing();
  json::object change = std::move(succeeded);
  // A stop outranks a failure, and either one discards `succeeded`.
  if (end.stopped) {
    change = json::object{{"status", "pause"}, {"log", kStopped}};
  } else if (!end.failure.empty()) {
    change = json::object{{"status", "fail"}, {"log", end.failure}};
  }
  // The record goes before the task. If the process dies between them, the sweep finds a succeeded
  // record with an ongoing task and finishes the task; in the reverse order it would find a
  // running record and delete a good export's folder.
  try {
    deps_.backups->Update(ctx::Context(), end.project, end.id, change);
  } catch (const std::exception& e) {
    logger::Errorf("项目[%s]更新备份记录[%s]失败:%s", end.project, end.id, e.what());
  }
  if (end.stopped) {
    EndTask(end.project, end.id, kStopped, nullptr, true);
  } else {
    EndTask(end.project, end.id, end.failure, finish);
  }
  const bool done = end.failure.empty() && !end.stopped;
  WriteLog(end.project, end.caller, type,
           done ? format::Sprintf("%s于%s%s[%s]成功！", end.caller.user_id, end.started, verb, end.name)
                : format::Sprintf("%s于%s%s[%s]失败，%s", end.caller.user_id, end.started, verb, end.name,
                                  end.stopped ? std::string(kStopped) : end.failure));
}

void Backup::WriteLog(const std::string& project, const Caller& caller, const std::string& type,
                      const std::string& diff) const {
  const ctx::Context c;
  json::object entry{{"type", type},
                     {"message", type},
                     {"diff", diff},
                     {"user", json::object{{"id", caller.user_id}}},
                     {"remoteAddr", caller.remote_addr}};
  if (deps_.audit) deps_.audit->Record(c, project, std::move(entry));
}

// A missing record gives an empty object, not an error; CheckWhole and Delete ask the store
// themselves to tell the difference.
json::object Backup::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  auto doc = deps_.backups->Get(c, project, id);
  return doc ? std::move(*doc) : json::object();
}

Page Backup::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  auto found = deps_.backups->Query(c, project, std::move(option), {"name"});
  return Page{found.count, std::move(found.docs)};
}

void Backup::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                    const json::object& doc) const {
  // The folder, kind and project of a record are the service's own.
  static const std::set<std::string, std::less<>> kChangeable = {"name", "log", "status", "tableIds", "tableTitles",
                                                                 "item"};
  json::object change;
  for (const auto& member : doc) {
    const std::string_view key = member.key();
    // Only the part before the first dot is checked: "item.x" passes as "item". One refused key
    // throws before the store is touched, so no part of the edit is saved.
    if (kChangeable.count(key.substr(0, key.find('.'))) == 0) {
      throw errors::New400Response(400, "备份记录的字段[%s]不可修改", std::string(key));
    }
    // A dotted key has already set its nested path.
    if (key.find('.') == std::string_view::npos) change[key] = member.value();
  }
  deps_.backups->Update(c, project, id, change);
}

void Backup::Delete(const ctx::Context& c, const std::string& project, const Caller& caller,
                    const std::string& id) const {
  std::optional<json::object> row;
  try {
    row = deps_.backups->Get(c, project, id);
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("根据[%s]查询备份日志数据失败:%s", id, e.what()));
  }
  if (!row) throw errors::Plain("资源不存在！");
  const std::string name = json::TextAt(*row, "name");
  if (json::TextAt(*row, "type") == "export") {
    // The folder is the one the id names below the project's backup folder, whatever the
    // row's path says.
    std::error_code ec;
    const std::string folder = FolderOf(project, id);
    // The folder goes before the record, so a failed removal keeps the record and the deletion can
    // be repeated. A folder already gone is no error here, which lets a retry get past it to the
    // record.
    fs::remove_all(folder, ec);
    if (ec) {
      const std::string diff = format::Sprintf("删除备份文件[%s]失败，%s", name, ec.message());
      WriteLog(project, caller, "删除备份", diff);
      throw errors::New(diff);
    }
    try {
      deps_.backups->Delete(c, project, id);
    } catch (const std::exception& e) {
      WriteLog(project, caller, "删除备份", format::Sprintf("删除备份文件[%s]失败，%s", name, e.what()));
      throw;
    }
  } else {
    // Records of other types have no folder of their own to remove, and their deletion writes no
    // audit entry.
    deps_.backups->Delete(c, project, id);
    return;
  }
  WriteLog(project, caller, "删除备份", format::Sprintf("删除备份文件[%s]成功！", name));
}

}  // namespace backup::logic
