/*
 * Offers the per-asset record tables, live and archive, to a project's backups. Their layout is
 * worked out when the backup asks for it: a base description is copied and the columns each of the
 * project's models needs are merged in, so both tables come back under the same description.
 */
#include "core/table_record/backup_part.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/frame/backup/part.h"
#include "core/model/reads.h"
#include "lib/entity/kinds.h"
#include "lib/entity/table.h"

namespace table_record {

namespace {

// The per-asset rows of every model, in the union of the models' layouts.
class AssetPart : public backup::Part {
 public:
  AssetPart(std::shared_ptr<const model::store::Reads> models, std::shared_ptr<model::store::RecordLayouts> layouts)
      : models_(std::move(models)), layouts_(std::move(layouts)) {}
  std::string Name() const override { return "tableRecord"; }
  std::vector<backup::Table> Tables(const ctx::Context& c, const std::string& project) const override {
    // A copy of its own, so the columns appended below do not reach the base description.
    auto layout = std::make_shared<entity::TableDesc>(entity::TableRecord().Table());
    for (const auto& model : model::store::LayoutDefinitions(*models_, c, project)) {
      for (const auto& column : layouts_->AssetLayout(project, model)->columns) {
        // The first column met under a name wins: if two models both bring one, it is added once,
        // with the first model's definition.
        if (!layout->FindColumn(column.name)) layout->columns.push_back(column);
      }
    }
    return {{"table_record", layout}, {"table_record_archive", layout}};
  }

 private:
  std::shared_ptr<const model::store::Reads> models_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
};

}  // namespace

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<AssetPart>(graph.Use<model::store::Reads>(),
                                                       graph.Use<model::store::RecordLayouts>()));
}

}  // namespace table_record
