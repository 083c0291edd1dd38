// The export: the project's parts read in one snapshot into their module files, the
// manifest beside them, the record and the task kept up to date as it goes.
#include <filesystem>
#include <map>
#include <tuple>

#include "core/backup/logic_impl.h"
#include "core/backup/module_file.h"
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

std::string ClockText() {
  return util::timex::LocalClockText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
}

}  // namespace

std::string Backup::Export(const ctx::Context&, const std::string& project, const Caller& caller,
                           const json::object& para) const {
  const std::string name = json::TextAt(para, "name");
  json::object item;
  if (const auto* v = para.if_contains("item"); v && v->is_object()) item = v->get_object();
  try {
    MakePrivateFolder(settings_.root);
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("创建备份目录失败:%s", e.what()));
  }
  CheckFreeSpace();
  const std::string id = crypto::NewObjectID();
  const bool started = deps_.slot->TryStart(project, id, [this, project, caller, id, name, item](const JobContext& job) {
    RunExport(job, project, caller, id, name, item);
  });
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
    deps_.backups->Create(c, project,
                          json::object{{"id", id}, {"name", name}, {"status", "running"}, {"type", "export"},
                                       {"item", item}});
    StartTask(project, caller, id, task::kBackupType);
    MakePrivateFolder(settings_.root + "/" + project);
    MakePrivateFolder(folder + "/mongo");

    // Every part's tables, then one snapshot over all of them.
    std::vector<Table> all;
    std::map<std::string, size_t> owner;
    std::vector<std::unique_ptr<ModuleFileWriter>> files;
    for (size_t i = 0; i < deps_.parts.size(); ++i) {
      for (auto& table : deps_.parts[i]->Tables(c, project)) {
        if (!owner.emplace(table.name, i).second) continue;
        all.push_back(std::move(table));
      }
      files.push_back(std::make_unique<ModuleFileWriter>(folder + "/mongo/" + deps_.parts[i]->Name() + ".json"));
    }
    size_t current = 0;
    const double parts = static_cast<double>(deps_.parts.size());
    deps_.tables->Export(
        c, project, all, settings_.page,
        [&](const Table& table, std::vector<entity::Row>& rows) {
          const size_t at = owner.at(table.name);
          if (at != current) {
            current = at;
            Progress(project, id, 0.9 * static_cast<double>(at) / parts);
          }
          files[at]->Page(table.name, rows, *table.layout);
        },
        [&] {
          if (job.Ended()) throw Stopped{};
        });

    json::array manifest_parts;
    for (size_t i = 0; i < deps_.parts.size(); ++i) {
      files[i]->Close();
      json::array tables;
      int64_t rows = 0;
      for (const auto& table : all) {
        if (owner.at(table.name) != i) continue;
        const auto counted = files[i]->counts().find(table.name);
        const int64_t n = counted == files[i]->counts().end() ? 0 : counted->second;
        rows += n;
        tables.push_back(json::object{{"name", table.name}, {"rows", n}, {"layout", LayoutToJson(*table.layout)}});
      }
      const std::string part = deps_.parts[i]->Name();
      manifest_parts.push_back(json::object{{"name", part},
                                            {"tables", std::move(tables)},
                                            {"rows", rows},
                                            {"sha256", FileSha256(folder + "/mongo/" + part + ".json")}});
    }
    // The remote parts after the local snapshot: each service answers its own state.
    for (const auto& remote : deps_.remote) {
      if (job.Ended()) throw Stopped{};
      if (!remote->Deployed()) continue;
      const std::string part = remote->Name();
      const std::string file = folder + "/mongo/" + part + ".json";
      ModuleFileWriter writer(file);
      try {
        remote->Export(c, project, [&](json::array page) {
          if (job.Ended()) throw Stopped{};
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
                                            {"sha256", FileSha256(file)}});
    }
    json::object manifest{{"format", kFormatVersion},
                          {"service", settings_.version},
                          {"project", project},
                          {"item", item},
                          {"credentialCheck", deps_.credential_check},
                          {"parts", std::move(manifest_parts)}};
    WritePrivateFile(folder + "/mongo/manifest.json", json::Marshal(manifest));
    Progress(project, id, 0.9);
    // The trees after the rows; an entry that could not be copied fails the backup.
    for (const auto& [flag, tree, into] : {std::tuple{"fileServer", settings_.file_server, "fileServer"},
                                           std::tuple{"html", settings_.html, "html"}}) {
      if (job.Ended()) throw Stopped{};
      const json::value* on = item.if_contains(flag);
      if (!on || !on->is_bool() || !on->get_bool() || tree.empty()) continue;
      const TreeCopy copied = CopyTree(tree, folder + "/" + into);
      if (copied.failed > 0) {
        throw errors::New(format::Sprintf("复制%s文件夹失败%d项，首项:%s", into, copied.failed, copied.first_failure));
      }
      Progress(project, id, 0.95);
    }
    if (job.Ended()) throw Stopped{};
  } catch (const Stopped&) {
    stopped = true;
  } catch (const std::exception& e) {
    failure = e.what();
  }

  std::string log = "完成备份！";
  if (const auto* v = item.if_contains("influxdb"); v && v->is_bool() && v->get_bool() && failure.empty() && !stopped) {
    log = "完成备份！时序数据不在本服务的备份内容中。";
  }
  if (stopped || !failure.empty()) {
    // A backup that did not finish is no backup: nothing of it stays on disk.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  JobEnd end{project, caller, id, started, name, stopped, failure};
  EndJob(end, json::object{{"status", "succeed"}, {"log", log}, {"path", folder}}, "备份数据", "备份", kExportDone);
}

}  // namespace backup::logic
