/*
 * Counts a project's data points by feeding one counter in two passes. The first adds every device
 * model read, and the second reads each model's assets and adds them one by one. The totals are
 * taken from the counter at the end, and nothing is kept between calls.
 */
#include <memory>

#include "core/model/reads.h"
#include "core/permission/reads.h"
#include "core/kit/model_doc.h"
#include "core/record/count/reads.h"
#include "lib/db/query_option.h"

namespace record::count::logic {

namespace {

class StoredTagCounts final : public TagCounts {
 public:
  StoredTagCounts(std::shared_ptr<const model::store::Reads> models,
                  std::shared_ptr<model::store::RecordLayouts> layouts,
                  std::shared_ptr<const permission::store::Reads> assets)
      : models_(std::move(models)), layouts_(std::move(layouts)), assets_(std::move(assets)) {}

  query::logic::TagPointCount GetTagCountInfo(const ctx::Context& c, const std::string& project) const override;

 private:
  std::shared_ptr<const model::store::Reads> models_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
  std::shared_ptr<const permission::store::Reads> assets_;
};

query::logic::TagPointCount StoredTagCounts::GetTagCountInfo(const ctx::Context& c, const std::string& project) const {
  db::QueryOption q;
  q.filter = json::object{{"function", json::object{{"$regex", "device"}}}};
  q.project = json::object{{"id", 1}, {"schema", 1}, {"function", 1}, {"device", 1}, {"computed", 1}};
  std::vector<json::object> models;
  models_->QueryDynamic(c, project, q, json::object{{"function", json::array{"device", "computed"}}}, &models);

  query::logic::TagCounter counter;
  for (auto& model : models) {
    // Decodes the row in place, so the second pass builds its layouts from the decoded models too.
    kit::model_doc::DecodeModelRow(model);
    counter.AddModel(model);
  }
  // Each model's assets are counted as they are read and not kept.
  for (const auto& model : models) {
    permission::store::ModelTables tables;
    const json::value* id = model.if_contains("id");
    tables.id = id && id->is_string() ? std::string(id->get_string()) : "";
    // A model without a text id has no record table to read; its own points were still counted in
    // the first pass.
    if (tables.id.empty()) continue;
    tables.records = layouts_->RecordLayout(project, model);
    tables.assets = layouts_->AssetLayout(project, model);
    db::QueryOption read;
    read.project = json::object{{"id", 1}, {"_settings.device", 1}, {"_settings.computed", 1}};
    for (auto& record : assets_->Query(c, project, tables, std::move(read)).records) {
      // Gives every record an "id" key, null if the row had none.
      if (!record.contains("id")) record["id"] = nullptr;
      // The projection reads only the id and two settings, so the model's id is added here to tell
      // the counter which model the asset belongs to. If the model defines t1 and t2 and the asset
      // sets t1 and own, the asset has three points, of which one is its own.
      record["_table"] = tables.id;
      counter.AddAsset(record);
    }
  }
  return counter.Counts();
}

}  // namespace

std::shared_ptr<const TagCounts> NewTagCounts(std::shared_ptr<const model::store::Reads> models,
                                              std::shared_ptr<model::store::RecordLayouts> layouts,
                                              std::shared_ptr<const permission::store::Reads> assets) {
  return std::make_shared<const StoredTagCounts>(std::move(models), std::move(layouts), std::move(assets));
}

}  // namespace record::count::logic
