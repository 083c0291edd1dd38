/*
 * Puts a project's models into its backups and brings the running instances back in step after a
 * restore. The part lists three fixed tables plus two for each model with a usable id, and its
 * follow-up announces the changes and rebuilds the record layouts. Both paths take their models
 * from store::LayoutDefinitions, so they work from the same kind of partial definition.
 */
#include "core/model/backup_part.h"

#include <utility>

#include "core/frame/backup/part.h"
#include "core/model/events/logic_events.h"
#include "core/model/logic_impl.h"
#include "core/model/reads.h"
#include "core/model/store/store.h"
#include "lib/cache/change_notices.h"
#include "lib/entity/kinds.h"
#include "lib/entity/table.h"

namespace model {

namespace {

// A missing or non-text id reads as blank, which both callers skip.
std::string IdOf(const json::object& model) {
  const json::value* id = model.if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

class ModelPart : public backup::Part {
 public:
  explicit ModelPart(std::shared_ptr<const logic::TableSchema> models) : models_(std::move(models)) {}
  std::string Name() const override { return "table"; }
  std::vector<backup::Table> Tables(const ctx::Context& c, const std::string& project) const override {
    std::vector<backup::Table> out{{"table", backup::LayoutOf(entity::TableSchema())},
                                   {"table_relations", backup::LayoutOf(entity::TableRelations())},
                                   {"table_dashboard", backup::LayoutOf(entity::TableDashboard())}};
    auto& store = *models_->deps().store;
    for (const auto& model : store::LayoutDefinitions(store, c, project)) {
      const std::string id = IdOf(model);
      if (id.empty()) continue;
      auto layout = store.RecordLayout(project, model);
      // Model "m1" gives the tables "m1" and "m1_@archive", both with one layout.
      out.push_back({id, layout});
      out.push_back({id + "_@archive", layout});
    }
    return out;
  }
  void AfterRestore(const ctx::Context& c, const std::string& project) const override {
    const logic::Deps& deps = models_->deps();
    // Models the restore removed are forgotten with the others by every instance.
    cache::AnnounceChange(deps.redis.get(), deps.notices.get(), project, cache::kModelKind, "");
    for (const auto& model : store::LayoutDefinitions(*deps.store, c, project)) {
      const std::string id = IdOf(model);
      if (id.empty()) continue;
      // The change announced as a model write announces it (layouts, cached definition,
      // "tableSchemaChange"), then the layout cached anew from the restored definition.
      logic::announceModelChange(deps, c, project, id);
      // Has to follow the announcement: that drops the cached layouts, so in the reverse order it
      // would throw away the one cached here.
      deps.store->WidenRecordTable(project, id, model);
    }
  }

 private:
  std::shared_ptr<const logic::TableSchema> models_;
};

}  // namespace

}  // namespace model

namespace model::store {

std::vector<json::object> LayoutDefinitions(const Reads& models, const ctx::Context& c,
                                            const std::string& project) {
  db::QueryOption all;
  // The query asks for what a record layout is built from, so the documents returned are not whole
  // models.
  all.project = json::object{{"schema", 1}, {"function", 1}};
  std::vector<entity::Row> rows;
  models.Query(c, project, all, &rows);
  std::vector<json::object> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(entity::TableSchema().FromEntity(row));
  return out;
}

}  // namespace model::store

namespace model {

void OfferBackupPart(frame::Graph& graph, std::shared_ptr<const logic::TableSchema> models) {
  backup::OfferPart(graph, std::make_shared<ModelPart>(std::move(models)));
}

}  // namespace model
