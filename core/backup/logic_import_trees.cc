// A restore's trees: which of the target project's trees the backup brings back, staged
// before the transaction, swapped in after its commit, and what a job that ended leaves
// of them settled by the mark its transaction wrote.
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "core/backup/logic_impl.h"
#include "core/backup/manifest.h"
#include "core/backup/restore_trees.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"

namespace backup::logic {

namespace fs = std::filesystem;

std::vector<Backup::RestoreTree> Backup::PlanTrees(const json::object& manifest, int64_t format,
                                                   const std::string& folder, const std::string& project) const {
  std::vector<RestoreTree> out;
  const json::value* trees = manifest.if_contains("trees");
  const std::string source_project = json::TextAt(manifest, "project");
  for (const auto& tree : ProjectTrees(settings_.trees, project)) {
    RestoreTree planned{tree, ""};
    if (format >= kSignedFormat) {
      const json::value* held = trees && trees->is_object() ? trees->get_object().if_contains(tree.role) : nullptr;
      if (!held || !held->is_bool()) continue;  // the backup did not take this role
      if (held->get_bool()) planned.source = folder + "/" + PackagedTree(tree.role);
    } else {
      const std::string rel = FirstFormatFolder(settings_.trees, source_project, tree.role);
      if (rel.empty() || rel.find("..") != std::string::npos) continue;
      const std::string at = folder + "/fileServer/" + rel;
      if (!fs::is_directory(fs::symlink_status(at))) continue;
      planned.source = at;
    }
    if (!planned.source.empty()) {
      const fs::file_status st = fs::symlink_status(planned.source);
      if (tree.file ? !fs::is_regular_file(st) : !fs::is_directory(st)) {
        throw std::runtime_error("备份中的" + tree.role + "文件缺失");
      }
    }
    out.push_back(std::move(planned));
  }
  return out;
}

void Backup::StageTrees(const std::vector<RestoreTree>& trees, const std::string& job) const {
  try {
    for (const auto& t : trees) StageTree(t.source, t.tree.target, t.tree.file, job);
  } catch (const std::exception& e) {
    for (const auto& t : trees) DropStaged(t.tree.target, job);
    throw std::runtime_error(std::string("准备还原的文件夹失败: ") + e.what());
  }
}

void Backup::SettleRestore(const ctx::Context& c, const std::string& project, const std::string& job) const {
  const std::optional<json::object> record = deps_.backups->Get(c, project, job);
  // The mark its transaction wrote: the restore committed, its trees go in.
  const bool committed = record && !json::TextAt(*record, "path").empty();
  for (const auto& tree : ProjectTrees(settings_.trees, project)) {
    try {
      if (committed) {
        SwapStaged(tree.target, job);
      } else {
        DropStaged(tree.target, job);
      }
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]还原任务[%s]的文件夹[%s]整理失败:%s", project, job, tree.target, e.what());
      throw;
    }
  }
}

}  // namespace backup::logic
