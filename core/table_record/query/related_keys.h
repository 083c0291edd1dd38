// The related-record keys of a search filter resolved into conditions on the records'
// models and assets, at each of the four positions: "departmentId" (the built-in
// departments, or the records of the model "department" when it is a department-type
// model), "<department-type model id>Id", "usersId" and "parentId" (with "parentTableId"
// in the same document). A text, {"$eq": text} or {"$in": list} names the ids; any other
// form answers 400. Each lookup's assets stand as one more conjunct of the document that
// held the key. A lookup that finds nothing ends the search at the top level and in the
// top-level "$and", where the key must hold; inside an alternative, that alternative
// matches nothing. A failed lookup is 400 / frame::codes::kDeptUsersUnread.
#pragma once

#include <memory>

#include "core/permission/face/node_filters.h"
#include "core/table_record/query/filter_stages.h"

namespace table_record::store {
class RecordQuery;
}

namespace table_record::logic {

// One alternative per entry: {"tableInfo": model} for a whole model, else the model with
// {"tableData": {"$in": ids}}.
json::array AssetAlternatives(const permission::logic::NodeFilter& entries);

class RelatedKeyLookups : public RelatedKeys {
 public:
  RelatedKeyLookups(std::shared_ptr<const permission::logic::NodeFilters> permissions,
                    std::shared_ptr<const store::RecordQuery> records);
  bool Resolve(const ctx::Context& c, const std::string& project, const std::vector<std::string>& dept_models,
               json::object& doc, util::query::FilterPosition at, std::vector<json::object>& place,
               json::object& projection) const override;

 private:
  std::shared_ptr<const permission::logic::NodeFilters> permissions_;
  std::shared_ptr<const store::RecordQuery> records_;
};

}  // namespace table_record::logic
