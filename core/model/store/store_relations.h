// The relations of models (`table_relations`): the rows a definition's relation fields
// give, the parents and children of a model, the relation documents, and the
// department-type models.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace model::store {

class TableSchema;

class Relations {
 public:
  // The model rows are read through the face of the store that holds this.
  Relations(db::Client& db, const TableSchema& models);

  // Models whose stored feature list mentions "dataAuth": `id`, `title`, `schema`.
  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, std::string_view project) const;
  // The `table_relations` rows of a definition's relation fields.
  static std::vector<entity::Row> GetTableRelations(const json::object& definition);
  std::vector<std::string> GetChildTable(const ctx::Context& c, std::string_view project, const std::string& id) const;
  std::vector<std::string> GetParentTable(const ctx::Context& c, std::string_view project, const std::string& id) const;
  // {parent, child, relateKeys}; type "treeMark" keeps tree-marked models, "noDept" drops
  // department-type models.
  json::object GetTableRelationsByDB(const ctx::Context& c, std::string_view project, const std::string& id,
                                     std::string_view type) const;
  // {parent, child}: the related models with their device and computed blocks.
  json::object GetTableRelationsByDBTag(const ctx::Context& c, std::string_view project, const std::string& id) const;
  // The device models that name the model in a relation field.
  json::array GetChildDataTable(const ctx::Context& c, std::string_view project, const std::string& id) const;
  // The ids of the dashboards linked to the model (`table_dashboard`).
  std::vector<std::string> LinkedDashboards(const ctx::Context& c, std::string_view project,
                                            const std::string& id) const;

 private:
  std::vector<entity::Row> ReadLinks(const ctx::Context& c, std::string_view project, std::string_view column,
                                     const std::string& id) const;
  std::vector<json::object> QueryRelated(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& ids, int64_t failure_code) const;
  std::vector<json::object> ReadWithFeatures(const ctx::Context& c, std::string_view project,
                                             const std::vector<std::string>& ids, json::array features,
                                             const std::vector<std::string>& projection,
                                             bool only_projected) const;

  db::Client& db_;
  const TableSchema& models_;
};

}  // namespace model::store
