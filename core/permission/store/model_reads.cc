/*
 * Serves the permission logic's model reads by passing them to the model store and reshaping the
 * answers. Rows that come back as entities become JSON documents through the table schema, while
 * the two table-wide reads hand the store's answer on unchanged. A single dynamic model takes two
 * steps: the stored row first, then its dynamic form built from that row's document.
 */
#include "core/permission/store/model_reads.h"

#include <string>
#include <vector>

#include "core/model/reads.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace permission::store {

namespace {

class StoreModels : public logic::ModelReads {
 public:
  explicit StoreModels(std::shared_ptr<model::store::Reads> models) : models_(std::move(models)) {}

  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, const std::string& project) const override {
    return models_->GetDeptTypeTable(c, project);
  }
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                  db::QueryOption option) const override {
    std::vector<entity::Row> rows;
    models_->Query(c, project, option, &rows);
    std::vector<json::object> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(entity::TableSchema().FromEntity(row));
    return out;
  }
  // The option travels on by reference, so a change the store makes to it reaches the caller.
  int64_t QueryDynamic(const ctx::Context& c, const std::string& project, db::QueryOption& option,
                       const json::object& definition, std::vector<json::object>* docs) const override {
    return models_->QueryDynamic(c, project, option, definition, docs);
  }
  json::object GetDynamic(const ctx::Context& c, const std::string& project, const std::string& id) const override {
    const entity::Row row = models_->Get(c, project, id);
    // A missing model shows as a row with an empty "id"; stopping here keeps GetDynamic from being
    // handed the document of a blank row.
    if (row.Text("id").empty()) throw errors::ErrNotFound;
    return models_->GetDynamic(c, project, id, entity::TableSchema().FromEntity(row));
  }

 private:
  std::shared_ptr<model::store::Reads> models_;
};

}  // namespace

std::shared_ptr<logic::ModelReads> NewModelReads(std::shared_ptr<model::store::Reads> models) {
  return std::make_shared<StoreModels>(std::move(models));
}

}  // namespace permission::store
