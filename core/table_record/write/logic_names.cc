// The record-name synchronisation: each asset's name copied into its records, for every
// device model of a project, one task per project at a time.
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "core/model/reads.h"
#include "core/table_record/logic_impl.h"
#include "lib/background/executor.h"
#include "lib/entity/kinds.h"
#include "lib/log/logger.h"

namespace table_record::logic {

namespace {

// The limit covers one project's whole copy, not a single model.
constexpr auto kNamesLimit = std::chrono::seconds(600);

}  // namespace

void TableRecord::SyncRecordNames(const ctx::Context& c, const std::string& project) const {
  db::QueryOption q;
  q.filter = json::object{{"function", json::object{{"$regex", "device"}}}};
  q.project = json::object{{"id", 1}, {"schema", 1}, {"function", 1}};
  std::vector<entity::Row> rows;
  deps_.models->Query(c, project, q, &rows);
  std::vector<json::object> models;
  for (const entity::Row& row : rows) models.push_back(entity::TableSchema().FromEntity(row));
  {
    // The lock is held only for the insert. The task locks the same mutex at its end and may run
    // on this very thread, so holding it longer would deadlock.
    std::lock_guard lock(syncing_mu_);
    if (!syncing_.insert(project).second) return;  // one copy per project at a time
  }
  // Project and models are captured by value because the task may run after this call returns;
  // `this` is a plain pointer and must outlive the task.
  auto task = [this, project, models] {
    CopyNames(project, models);
    std::lock_guard lock(syncing_mu_);
    syncing_.erase(project);
  };
  // Without an executor, or when it does not take the task, the copy runs here and the caller
  // waits for it.
  if (deps_.background && deps_.background->Submit("表记录名称同步", task)) return;
  task();
}

void TableRecord::CopyNames(const std::string& project, const std::vector<json::object>& models) const {
  const auto deadline = std::chrono::steady_clock::now() + kNamesLimit;
  const ctx::Context c = ctx::Background();
  for (const json::object& model : models) {
    const std::string model_id = TextOf(model, "id");
    try {
      const std::map<std::string, std::string> names = deps_.store->AssetNames(c, project, model);
      for (const auto& [id, asset] : deps_.store->RecordsOf(c, project, model_id)) {
        // Checked before each record, so a single slow store call can still overrun the limit.
        if (std::chrono::steady_clock::now() > deadline) {
          logger::Errorf("项目 %s 的表记录名称同步超过时限, 停在表 %s", project, model_id);
          return;
        }
        auto name = names.find(asset);
        if (name != names.end()) deps_.store->SetName(c, project, model, id, name->second);
      }
    } catch (const std::exception& e) {
      // One failing model ends the copy for the project; names already set stay.
      logger::Errorf("项目 %s 表 %s 的表记录名称同步失败: %s", project, model_id, e.what());
      return;
    }
  }
}

}  // namespace table_record::logic
