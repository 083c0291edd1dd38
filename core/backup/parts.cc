/*
 * Builds the list of backup parts whose rows lie in this service's own tables. Tables names what
 * to copy for a project and with which layout, and AfterRestore refreshes what was cached from the
 * old rows. Fixed record kinds share one class, driven by a list of schemas and an optional
 * callback. The model and per-asset parts query the project's stored models on each call and
 * derive their tables from them, so the model rows must be restored before those tables match.
 */
#include "core/backup/parts.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/reads.h"
#include "lib/cache/caches.h"
#include "lib/cache/document_cache.h"
#include "lib/cache/settings_cache.h"
#include "lib/cache/system_variable_cache.h"
#include "lib/cache/table_cache.h"
#include "lib/cache/user_cache.h"
#include "lib/entity/kinds.h"
#include "lib/entity/table.h"

namespace backup {

namespace {

using DropFn = std::function<void(const ctx::Context&, const std::string& project)>;

// Aliases an empty owner: the pointer is non-null but has no reference count and deletes nothing.
// It suits only layouts that outlive the part, as one made on the fly would dangle.
std::shared_ptr<const entity::TableDesc> LayoutOf(const entity::Schema& kind) {
  // The kinds' layouts live as long as the process.
  return std::shared_ptr<const entity::TableDesc>(std::shared_ptr<void>(), &kind.Table());
}

// A part of fixed tables, one per record kind.
class KindPart : public Part {
 public:
  // The schemas are kept as raw pointers and must outlive the part. Without a drop callback
  // AfterRestore does nothing.
  KindPart(std::string name, std::vector<const entity::Schema*> kinds, DropFn drop = nullptr)
      : name_(std::move(name)), kinds_(std::move(kinds)), drop_(std::move(drop)) {}
  std::string Name() const override { return name_; }
  std::vector<Table> Tables(const ctx::Context&, const std::string&) const override {
    std::vector<Table> out;
    for (const auto* kind : kinds_) out.push_back({std::string(kind->TableName()), LayoutOf(*kind)});
    return out;
  }
  void AfterRestore(const ctx::Context& c, const std::string& project) const override {
    if (drop_) drop_(c, project);
  }

 private:
  std::string name_;
  std::vector<const entity::Schema*> kinds_;
  DropFn drop_;
};

// Queries the store afresh and keeps no result, so a call after a restore sees the restored
// definitions. A model's id and its layouts are both read from the converted documents.
std::vector<json::object> Models(const PartSources& s, const ctx::Context& c, const std::string& project) {
  db::QueryOption all;
  // What the record and per-asset layouts are made from.
  all.project = json::object{{"schema", 1}, {"function", 1}};
  std::vector<entity::Row> rows;
  s.models->Query(c, project, all, &rows);
  std::vector<json::object> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(entity::TableSchema().FromEntity(row));
  return out;
}

// Gives an empty string when the id is absent or not a string. Callers skip such a model, since
// the id names its record table.
std::string IdOf(const json::object& model) {
  const json::value* id = model.if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

// The model rows with their record tables and the archive copies.
class ModelPart : public Part {
 public:
  explicit ModelPart(PartSources s) : s_(std::move(s)) {}
  std::string Name() const override { return "table"; }
  std::vector<Table> Tables(const ctx::Context& c, const std::string& project) const override {
    std::vector<Table> out{{"table", LayoutOf(entity::TableSchema())},
                           {"table_relations", LayoutOf(entity::TableRelations())},
                           {"table_dashboard", LayoutOf(entity::TableDashboard())}};
    for (const auto& model : Models(s_, c, project)) {
      const std::string id = IdOf(model);
      if (id.empty()) continue;
      auto layout = s_.layouts->RecordLayout(project, model);
      // Live and archive tables share one layout object: a model with id "pump" adds "pump" and
      // "pump_@archive".
      out.push_back({id, layout});
      out.push_back({id + "_@archive", layout});
    }
    return out;
  }
  void AfterRestore(const ctx::Context& c, const std::string& project) const override {
    // The layouts cached anew from the restored definitions.
    for (const auto& model : Models(s_, c, project)) {
      const std::string id = IdOf(model);
      if (id.empty()) continue;
      s_.layouts->WidenRecordTable(project, id, model);
      // The entry is dropped after the layout is widened, so a reader that refills it meets the
      // new layout. Both the caches and the table cache within them may be null.
      if (s_.caches && s_.caches->tables) s_.caches->tables->TriggerDelete(c, project, id);
    }
    // Sent once, after the loop, so the notice goes out when the layouts here are already up to
    // date.
    s_.changes(project, cache::kModelKind, "");
  }

 private:
  PartSources s_;
};

// The per-asset rows of every model, in the union of the models' layouts.
class AssetPart : public Part {
 public:
  explicit AssetPart(PartSources s) : s_(std::move(s)) {}
  std::string Name() const override { return "tableRecord"; }
  std::vector<Table> Tables(const ctx::Context& c, const std::string& project) const override {
    // A copy, because the loop appends columns and the schema's own description is shared by the
    // whole process.
    auto layout = std::make_shared<entity::TableDesc>(entity::TableRecord().Table());
    for (const auto& model : Models(s_, c, project)) {
      for (const auto& column : s_.layouts->AssetLayout(project, model)->columns) {
        // The first model to bring a column name decides its definition. If one model has "temp"
        // and the next has "temp" and "flow", the union takes "temp" from the first and "flow"
        // from the second.
        if (!layout->FindColumn(column.name)) layout->columns.push_back(column);
      }
    }
    return {{"table_record", layout}, {"table_record_archive", layout}};
  }

 private:
  PartSources s_;
};

}  // namespace

Parts LocalParts(const PartSources& s) {
  using entity::Schema;
  auto caches = s.caches;
  // The callback holds the shared caches itself. Without caches the result is an empty function,
  // which must be tested before it is called.
  auto each = [caches](auto pick) -> DropFn {
    if (!caches) return nullptr;
    return [caches, pick](const ctx::Context& c, const std::string& project) { pick(*caches, c, project); };
  };
  // Every instance reads the kind again once the restore wrote it.
  auto announce = [changes = s.changes](std::string_view kind) -> DropFn {
    // The kind is captured as a view, so its text must outlive the part; the callers pass named
    // constants.
    return [changes, kind](const ctx::Context&, const std::string& project) { changes(project, kind, ""); };
  };
  // Role, dept and user announce the same kind, so restoring any one of them alone is enough to
  // refresh the acting users.
  return {
      std::make_shared<KindPart>("setting", std::vector<const Schema*>{&entity::SettingSchema()},
                                 [drop = each([](cache::Caches& k, const ctx::Context& c, const std::string& p) {
                                    if (k.settings) k.settings->TriggerDelete(c, p);
                                  }),
                                  changed = announce(cache::kSettingKind)](const ctx::Context& c, const std::string& p) {
                                   // The drop comes before the notice, so whoever reloads on the
                                   // notice does so after the old settings entry was dropped.
                                   if (drop) drop(c, p);
                                   changed(c, p);
                                 }),
      std::make_shared<KindPart>("systemVariable", std::vector<const Schema*>{&entity::SystemVariableSchema()}),
      std::make_shared<KindPart>("role", std::vector<const Schema*>{&entity::RoleSchema()}, announce(cache::kUserKind)),
      std::make_shared<KindPart>("dept", std::vector<const Schema*>{&entity::DeptSchema()}, announce(cache::kUserKind)),
      std::make_shared<KindPart>(
          "user", std::vector<const Schema*>{&entity::UserSchema(), &entity::UserRole(), &entity::UserDept()},
          announce(cache::kUserKind)),
      std::make_shared<ModelPart>(s),
      std::make_shared<KindPart>("tableData", std::vector<const Schema*>{&entity::TableDataParent(),
                                                                         &entity::TableDataStatusFocus()}),
      std::make_shared<AssetPart>(s),
      std::make_shared<KindPart>("catalog", std::vector<const Schema*>{&entity::CatalogSchema()}),
      std::make_shared<KindPart>("dashboard",
                                 std::vector<const Schema*>{&entity::DashboardSchema(), &entity::DashboardStatusFocus(),
                                                            &entity::DashboardDraftSchema()}),
      std::make_shared<KindPart>("component", std::vector<const Schema*>{&entity::ComponentSchema()}),
      std::make_shared<KindPart>("site", std::vector<const Schema*>{&entity::SiteSchema()}),
      std::make_shared<KindPart>("message",
                                 std::vector<const Schema*>{&entity::MessageSchema(), &entity::MessageStatus()}),
      std::make_shared<KindPart>("oauthApp", std::vector<const Schema*>{&entity::OauthAppSchema()}),
      std::make_shared<KindPart>("backupCycle", std::vector<const Schema*>{&entity::BackupCycleSchema()}),
  };
}

}  // namespace backup
