// The relations between models as the front end asks for them: children and parents
// (id and title only), the relation summary with its narrowing types, the data-point view
// of the relations, and which fields of each model refer to department-type models.
// Nothing here writes or checks the caller's rights.
#include <set>
#include <string>
#include <vector>

#include "core/model/logic_impl.h"
#include "core/model/read/relations.h"
#include "core/model/store/store.h"
#include "core/model/store/store_relations.h"
#include "lib/entity/model_fields.h"
#include "lib/entity/kinds.h"
#include "lib/json/fields.h"

namespace model::logic {

namespace relations_detail {

using json::TextAt;

// The model rows with the given ids read with the projection, as documents.
std::vector<json::object> ListModels(const ctx::Context& c, const store::TableSchema& store, const std::string& project,
                                     const std::vector<std::string>& ids, json::object projection) {
  if (ids.empty()) return {};
  json::array id_list;
  for (const auto& id : ids) id_list.emplace_back(id);
  db::QueryOption q;
  q.filter["id"] = std::move(id_list);
  q.project = std::move(projection);
  std::vector<entity::Row> rows;
  store.Query(c, project, q, &rows);
  std::vector<json::object> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(entity::TableSchema().FromEntity(row));
  return out;
}

// The linked models as documents holding their id and title alone.
json::array IDsAndTitles(const ctx::Context& c, const store::TableSchema& store, const std::string& project,
                         const std::vector<std::string>& ids) {
  json::array out;
  for (const auto& doc : ListModels(c, store, project, ids, json::object{{"id", 1}, {"title", 1}})) {
    json::object brief{{"id", TextAt(doc, "id")}};
    if (std::string title = TextAt(doc, "title"); !title.empty()) brief["title"] = std::move(title);
    out.push_back(std::move(brief));
  }
  return out;
}

}  // namespace relations_detail

using namespace relations_detail;
using json::TextAt;

Relations::Relations(const Deps& deps) : deps_(deps) {}

json::array Relations::GetChildTable(const ctx::Context& c, const std::string& project, const std::string& id) const {
  return IDsAndTitles(c, *deps_.store, project, deps_.store->relations().GetChildTable(c, project, id));
}

json::array Relations::GetParentTable(const ctx::Context& c, const std::string& project,
                                      const std::string& id) const {
  return IDsAndTitles(c, *deps_.store, project, deps_.store->relations().GetParentTable(c, project, id));
}

json::object Relations::GetTableRelations(const ctx::Context& c, const std::string& project, const std::string& id,
                                          const std::string& type) const {
  return deps_.store->relations().GetTableRelationsByDB(c, project, id, type);
}

json::object Relations::GetTableRelationsTag(const ctx::Context& c, const std::string& project,
                                             const std::string& id) const {
  return deps_.store->relations().GetTableRelationsByDBTag(c, project, id);
}

json::array Relations::GetTableDeptRelations(const ctx::Context& c, const std::string& project,
                                             const std::vector<std::string>& ids) const {
  const std::vector<json::object> models = ListModels(c, *deps_.store, project, ids, json::object{{"schema", 1}});
  json::array out;
  if (models.empty()) return out;
  std::set<std::string, std::less<>> dept_types;
  for (const auto& dept : deps_.store->GetDeptTypeTable(c, project)) dept_types.insert(TextAt(dept, "id"));
  for (const auto& model : models) {
    json::object data;
    for (const auto& [dept_model, key] : entity::DeptModelFieldMap(model, dept_types)) {
      data[dept_model] = key;
    }
    out.push_back(json::object{{"table", TextAt(model, "id")}, {"data", std::move(data)}});
  }
  return out;
}

}  // namespace model::logic
