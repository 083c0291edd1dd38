// The relations of models: the parents and children a model's relation fields name, the
// relation documents, and the department-type fields of models.
#pragma once

#include <string>
#include <vector>

#include "core/model/logic_impl.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::logic {

class Relations {
 public:
  explicit Relations(const Deps& deps);

  // The child (parent) models as {id, title}.
  json::array GetChildTable(const ctx::Context& c, const std::string& project, const std::string& id) const;
  json::array GetParentTable(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // {parent, child, relateKeys}; type "treeMark" keeps tree-marked models, "noDept" drops
  // department-type models.
  json::object GetTableRelations(const ctx::Context& c, const std::string& project, const std::string& id,
                                 const std::string& type) const;
  // {parent, child}: the related models with their device and computed blocks.
  json::object GetTableRelationsTag(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // For each model, the fields that name a department-type model: {table, data}.
  json::array GetTableDeptRelations(const ctx::Context& c, const std::string& project,
                                    const std::vector<std::string>& ids) const;

 private:
  const Deps& deps_;
};

}  // namespace model::logic
