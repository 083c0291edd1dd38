#include "core/table_record/query/related_keys.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/frame/errors.h"
#include "core/table_record/errors.h"
#include "core/table_record/query/store.h"
#include "lib/db/client.h"
#include "lib/db/condition.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace table_record::logic {

namespace {

using util::query::FilterPosition;

// The keys with a meaning of their own, whatever the department-type models are called.
constexpr std::string_view kFixedKeys[] = {"departmentId", "usersId",     "parentId",   "creatorId",
                                           "warningId",    "tableDataId", "tableInfoId"};

// The id lists a related key names: a text, {"$eq": text} or {"$in": list}; "$nin" and
// every other form are refused, since a lookup can only select.
std::vector<std::vector<std::string>> IdLists(const std::string& key, const json::value& value) {
  std::vector<std::vector<std::string>> out;
  for (auto& [op, ids] : util::query::RelatedIdLists(key, value)) {
    if (op != "$in") util::query::FailFilter(key + " with " + op + " cannot be looked up");
    out.push_back(std::move(ids));
  }
  return out;
}

json::array TextArray(const std::vector<std::string>& ids) {
  json::array out;
  for (const auto& id : ids) out.emplace_back(id);
  return out;
}

}  // namespace

json::array AssetAlternatives(const permission::logic::NodeFilter& entries) {
  json::array out;
  for (const auto& entry : entries) {
    json::object alt{{"tableInfo", entry.table_id}};
    if (!entry.all) alt["tableData"] = json::object{{"$in", entry.data}};
    out.push_back(std::move(alt));
  }
  return out;
}

RelatedKeyLookups::RelatedKeyLookups(std::shared_ptr<const permission::logic::NodeFilters> permissions,
                                     std::shared_ptr<const store::RecordQuery> records)
    : permissions_(std::move(permissions)), records_(std::move(records)) {}

bool RelatedKeyLookups::Resolve(const ctx::Context& c, const std::string& project,
                                const std::vector<std::string>& dept_models, json::object& doc, FilterPosition at,
                                std::vector<json::object>& place, json::object& projection) const {
  // One kind of key: the lookup of its ids and the relation whose "id" and "name" the
  // projection gains. The key, and what it takes with it, leave the document after.
  using Lookup = std::function<permission::logic::NodeFilter(const std::vector<std::string>& ids)>;
  struct Row {
    std::string key;
    std::string relation;
    Lookup lookup;
  };
  const bool department_model =
      std::find(dept_models.begin(), dept_models.end(), "department") != dept_models.end();
  std::vector<Row> rows;
  rows.push_back({"departmentId", "department", [&](const std::vector<std::string>& ids) {
                    return department_model ? permissions_->QueryTableDataDeptByDept(c, project, "department", TextArray(ids))
                                            : permissions_->QueryTableDataDeptByDeptOld(c, project, TextArray(ids));
                  }});
  rows.push_back({"usersId", "users", [&](const std::vector<std::string>& ids) {
                    return permissions_->QueryTableDataUserByUser(c, project, ids);
                  }});
  rows.push_back({"parentId", "parent", [&](const std::vector<std::string>& ids) {
                    const json::value* parent = doc.if_contains("parentTableId");
                    permission::logic::NodeFilter out;
                    for (auto& [model, children] :
                         records_->ChildrenOf(c, project, std::string(parent->get_string()), ids)) {
                      out.push_back({model, std::move(children), false});
                    }
                    return out;
                  }});
  for (const auto& model : dept_models) {
    // A model whose key is a fixed one ("department" among them) is read through that key's row.
    const std::string key = model + "Id";
    if (std::find(std::begin(kFixedKeys), std::end(kFixedKeys), key) != std::end(kFixedKeys)) continue;
    rows.push_back({key, model, [&c, &project, model, this](const std::vector<std::string>& ids) {
                      return permissions_->QueryTableDataDeptByDept(c, project, model, TextArray(ids));
                    }});
  }
  // "warningId" names the record's own warning column.
  if (json::value* warning = doc.if_contains("warningId"); warning && (warning->is_string() || warning->is_object())) {
    json::value moved = std::move(*warning);
    doc.erase("warningId");
    doc["warning"] = std::move(moved);
    projection["warning.id"] = 1;
  }
  for (const Row& row : rows) {
    const json::value* value = doc.if_contains(row.key);
    if (!value) continue;
    projection[row.relation + ".id"] = 1;
    projection[row.relation + ".name"] = 1;
    const auto lists = IdLists(row.key, *value);
    if (row.key == "parentId") {
      const json::value* parent = doc.if_contains("parentTableId");
      if (!parent || !parent->is_string() || parent->get_string().empty()) {
        throw errors::New400Response(codes::kNoParentModel, "查询子级记录时未指定父级表ID,即parentTableId");
      }
    }
    for (const auto& ids : lists) {
      permission::logic::NodeFilter found;
      found = errors::WithCode(frame::codes::kDeptUsersUnread, [&] { return row.lookup(ids); });
      if (found.empty()) {
        // Where the key must hold the search has no answer; in an alternative only that
        // alternative fails.
        if (at == FilterPosition::kTop || at == FilterPosition::kAnd) return false;
        place.push_back(json::object{{"id", json::object{{"$in", json::array()}}}});
        continue;
      }
      json::object condition{{"$or", AssetAlternatives(found)}};
      if (!db::DroppedForms(records_->db().dialect(), condition).empty()) {
        util::query::FailFilter(row.key + " gave conditions that cannot be applied");
      }
      place.push_back(std::move(condition));
    }
    doc.erase(row.key);
    if (row.key == "parentId") doc.erase("parentTableId");
  }
  return true;
}

}  // namespace table_record::logic
