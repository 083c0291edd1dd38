// The export: the project's parts read in one snapshot into their module files, the
// manifest beside them, the record and the task kept up to date as it goes.
#include <filesystem>
#include <map>
#include <optional>

#include "core/backup/logic_impl.h"
#include "core/backup/manifest.h"
#include "core/backup/module_file.h"
#include "core/backup/module_rows.h"
#include "core/backup/tree_copy.h"
#include "lib/crypto/random_id.h"
#include "lib/json/fields.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/time_text.h"
#include "lib/util/time_value.h"

namespace backup::logic {

namespace fs = std::filesystem;

namespace {

// The local wall clock at the moment of the call; RunExport takes it once, before any work, as the
// job's start time.
std::string ClockText() {
  return util::timex::LocalClockText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
}

// Copies the tree (or the one file) into the backup folder; false when the project has
// none there.
bool CopyProjectTree(const ProjectTree& tree, const std::string& into) {
  // symlink_status does not follow a link, so a dangling link still counts as existing, and a link
  // standing where a single file is expected is refused below as no regular file.
  const fs::file_status st = fs::symlink_status(tree.target);
  if (!fs::exists(st)) return false;
  if (tree.file) {
    if (!fs::is_regular_file(st)) throw errors::New(format::Sprintf("复制%s失败: 不是文件", tree.target));
    // copy_file creates no folders, so the parent must be there first.
    MakePrivateFolder(fs::path(into).parent_path().string());
    fs::copy_file(tree.target, into, fs::copy_options::overwrite_existing);
    // Replaces the mode outright, so the copy ends readable and writable by its owner alone,
    // whatever the source allowed.
    fs::permissions(into, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return true;
  }
  const TreeCopy copied = CopyTree(tree.target, into);
  if (copied.failed > 0) {
    throw errors::New(format::Sprintf("复制%s文件夹失败%d项，首项:%s", tree.role, copied.failed, copied.first_failure));
  }
  return true;
}

}  // namespace

// The root folder, the free space and the slot are checked in the caller's thread, so their
// failures are thrown to the caller. What goes wrong later inside the job ends up in its record
// and task through EndJob.
std::string Backup::Export(const ctx::Context&, const std::string& project, const Caller& caller,
                           const json::object& para) const {
  const std::string name = json::TextAt(para, "name");
  json::object item;
  // A missing "item", or one that is no object, leaves the selection empty: Selected then answers
  // false for each flag and no tree is copied.
  if (const auto* v = para.if_contains("item"); v && v->is_object()) item = v->get_object();
  try {
    MakePrivateFolder(settings_.root);
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("创建备份目录失败:%s", e.what()));
  }
  CheckFreeSpace();
  const std::string id = crypto::NewObjectID();
  // The strings and the selection are captured by value, so the job does not lean on this call's
  // arguments; `this` is a plain pointer, so the Backup must outlive the job. The one id names the
  // slot's job, the record, the task and the folder.
  const bool started = deps_.slot->TryStart(project, id, [this, project, caller, id, name, item](const JobContext& job) {
    RunExport(job, project, caller, id, name, item);
  });
  // A refused start leaves no record or task behind, as RunExport is what creates them.
  if (!started) throw errors::New(kBusy);
  return id;
}

void Backup::RunExport(const JobContext& job, const std::string& project, const Caller& caller, const std::string& id,
                       const std::string& name, const json::object& item) const {
  const ctx::Context c;
  const std::string started = ClockText();
  const std::string folder = FolderOf(project, id);
  std::string failure;
  bool stopped = false;
  try {
    // Created before the task and the folders, so a process that dies midway leaves a "running"
    // record for EndAbandoned to find.
    deps_.backups->Create(c, project,
                          json::object{{"id", id}, {"name", name}, {"status", "running"}, {"type", "export"},
                                       {"item", item}});
    StartTask(project, caller, id, task::kBackupType);
    MakePrivateFolder(ProjectFolder(project));
    MakePrivateFolder(folder + "/mongo");

    // Every part's tables, then one snapshot over all of them.
    std::vector<Table> all;
    // Maps a table to the index of the first part that names it. If parts 0 and 2 both name one
    // table, it is exported once and counted under part 0.
    std::map<std::string, size_t> owner;
    std::vector<std::unique_ptr<ModuleFileWriter>> files;
    for (size_t i = 0; i < deps_.parts.size(); ++i) {
      for (auto& table : deps_.parts[i]->Tables(c, project)) {
        if (!owner.emplace(table.name, i).second) continue;
        all.push_back(std::move(table));
      }
      // One writer per part, even for a part without tables, so files[i] always belongs to
      // parts[i].
      files.push_back(std::make_unique<ModuleFileWriter>(folder + "/mongo/" + deps_.parts[i]->Name() + ".json"));
    }
    size_t current = 0;
    const double parts = static_cast<double>(deps_.parts.size());
    // Holds one table's writer at a time: emplace destroys the previous one before building the
    // next. Declared after `files`, so it is destroyed before the file writers it refers to.
    std::optional<TableRowsWriter> rows;
    deps_.tables->Export(
        c, project, all, settings_.page,
        [&](const Table& table) -> store::PageVisitor& {
          const size_t at = owner.at(table.name);
          // Progress moves only when the tables pass to another part: with 4 parts, the first
          // table of part 2 reports 0.9 * 2 / 4 = 0.45.
          if (at != current) {
            current = at;
            Progress(project, id, 0.9 * static_cast<double>(at) / parts);
          }
          return rows.emplace(*files[at], table);
        },
        [&] {
          if (job.Ended()) throw Stopped{};
        });

    json::array manifest_parts;
    FileHashes written;  // the module files, hashed as they were written
    for (size_t i = 0; i < deps_.parts.size(); ++i) {
      files[i]->Close();
      json::array tables;
      int64_t rows = 0;
      for (const auto& table : all) {
        if (owner.at(table.name) != i) continue;
        const auto counted = files[i]->counts().find(table.name);
        // A table without a count is listed with 0 rows rather than left out; the restore refuses
        // a file whose counts differ from this list.
        const int64_t n = counted == files[i]->counts().end() ? 0 : counted->second;
        rows += n;
        tables.push_back(json::object{{"name", table.name}, {"rows", n}, {"layout", LayoutToJson(*table.layout)}});
      }
      const std::string part = deps_.parts[i]->Name();
      manifest_parts.push_back(json::object{{"name", part},
                                            {"tables", std::move(tables)},
                                            {"rows", rows},
                                            {"sha256", files[i]->sha256()}});
      // The key is the path below the backup folder, the same form in which the restore looks up a
      // module file's hash.
      written["mongo/" + part + ".json"] = files[i]->sha256();
    }
    // The remote parts after the local snapshot: each service answers its own state.
    for (const auto& remote : deps_.remote) {
      if (job.Ended()) throw Stopped{};
      // Skipped without a manifest entry: the restore refuses a backup naming a remote part whose
      // service is not deployed.
      if (!remote->Deployed()) continue;
      const std::string part = remote->Name();
      const std::string file = folder + "/mongo/" + part + ".json";
      ModuleFileWriter writer(file);
      try {
        remote->Export(c, project, [&](json::array page) {
          if (job.Ended()) throw Stopped{};
          // The part's own name serves as the table name; the restore refuses a remote file with a
          // page under another name.
          writer.Page(part, std::move(page));
        });
      } catch (const Stopped&) {
        throw;
      } catch (const std::exception& e) {
        throw errors::New(format::Sprintf("备份远程模块[%s]失败:%s", part, e.what()));
      }
      writer.Close();
      const auto counted = writer.counts().find(part);
      const int64_t n = counted == writer.counts().end() ? 0 : counted->second;
      manifest_parts.push_back(json::object{{"name", part},
                                            {"remote", true},
                                            {"tables", json::array{json::object{{"name", part}, {"rows", n}}}},
                                            {"rows", n},
                                            {"sha256", writer.sha256()}});
      written["mongo/" + part + ".json"] = writer.sha256();
    }
    Progress(project, id, 0.9);
    // The project's own trees after the rows, each under its role; an entry that could not
    // be copied fails the backup.
    json::object trees;
    if (Selected(item, "fileServer")) {
      for (const auto& tree : ProjectTrees(settings_.trees, project)) {
        if (job.Ended()) throw Stopped{};
        // False is recorded too, which keeps "the project had none" apart from "this role was not
        // taken", where the restore leaves the target's tree alone.
        trees[tree.role] = CopyProjectTree(tree, folder + "/" + PackagedTree(tree.role));
      }
      Progress(project, id, 0.95);
    }
    if (job.Ended()) throw Stopped{};
    // The manifest last, over every file the folder holds: a folder without it is no backup.
    json::object manifest{{"format", kSignedFormat},
                          {"service", settings_.version},
                          {"project", project},
                          {"item", item},
                          {"credentialCheck", deps_.credential_check},
                          {"parts", std::move(manifest_parts)},
                          {"trees", std::move(trees)}};
    // The folder is hashed while the manifest is not yet written, so the manifest is not among the
    // files it lists.
    SignManifest(manifest, HashFolder(folder, written), deps_.manifest_key);
    WritePrivateFile(folder + "/" + kManifestFile, json::Marshal(manifest));
  } catch (const Stopped&) {
    stopped = true;
  } catch (const std::exception& e) {
    failure = e.what();
  }

  // What the request selected that no project's backup holds.
  std::string log = "完成备份！";
  if (Selected(item, "influxdb")) log += "时序数据不在本服务的备份内容中。";
  if (Selected(item, "html")) log += "前端页面属于部署，不在项目的备份内容中。";
  if (stopped || !failure.empty()) {
    // A backup that did not finish is no backup: nothing of it stays on disk.
    std::error_code ec;
    // The error_code form reports a failed removal instead of throwing, so EndJob below still
    // runs.
    fs::remove_all(folder, ec);
  }
  // Filled by position: `started` and `name` are both strings, so swapping them would still
  // compile.
  JobEnd end{project, caller, id, started, name, stopped, failure, &job};
  EndJob(end, json::object{{"status", "succeed"}, {"log", log}, {"path", folder}}, "备份数据", "备份", kExportDone);
}

}  // namespace backup::logic
