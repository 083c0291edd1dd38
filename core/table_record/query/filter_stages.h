// The stages that bring a record search's filter into the shape the record query reads:
// the related-record projections and identifier keys (normalisation), the conditions that
// no column holds (point values, online, focus) taken out (classification), the place
// where related-record keys are resolved, and the checks that refuse, before anything is
// read, what would otherwise reach the database as a condition it cannot honour.
//
// Positions (lib/util/filter_positions.h): the filter itself, the documents of its top-level
// "$and" with the alternatives under their "$or" keys, and the documents of its top-level
// "$or"; nothing deeper is visited.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"
#include "lib/util/filter_positions.h"

namespace table_record::logic {

// Refuses with 400 a top-level "$and" or "$or" that is not a list (a single condition
// document under "$and" becomes a list of it first).
void CheckListShapes(json::object& filter);

// Keys naming a field of the creator, asset, model or last modifier join the projection;
// "creatorId", "tableDataId", "tableInfoId" and "modifyUserId" holding a text or an
// operator document move to their relation's column ("creator", ...), with the relation's
// "id" and "name" projected; text operands of a top-level "createTime" or "modifyTime"
// condition become local times.
void NormaliseKeys(db::QueryOption& option);

// Removes "off" from the documents of the caller's top-level "$or".
void DropOffInOr(json::object& filter);

// What the classification takes out of the filter.
struct Taken {
  json::object points;         // data point id -> condition, from top-level "param-" keys
  std::optional<bool> online;  // a boolean "online" at any position; the last one met wins
  // Top-level keys holding "focus" (outside "param-" keys), with their values.
  std::vector<std::pair<std::string, json::value>> focus;
};
// Takes the conditions above out of the filter and projects the keys naming related
// records ("department.", "tableInfo.", "parent.", "warning.", "users.", and
// "<department-type model id>.").
Taken Classify(json::object& filter, json::object& projection, const std::vector<std::string>& dept_models);

// Where related-record keys (departments, users, parents, warnings, department-type
// records) are resolved into conditions on "tableInfo" and "tableData". Called once per
// condition document at each position; it removes the keys it resolves from `doc`, adds
// to `place` the conditions that stand in their place there and to `projection` the
// fields of the related records the keys name. False when a lookup found nothing: the
// search then answers no record.
class RelatedKeys {
 public:
  virtual ~RelatedKeys() = default;
  virtual bool Resolve(const ctx::Context& c, const std::string& project, const std::vector<std::string>& dept_models,
                       json::object& doc, util::query::FilterPosition at, std::vector<json::object>& place,
                       json::object& projection) const = 0;
};

// The resolution walk: text operands of top-level time conditions become local times, and
// the related keys go to `related` (none bound: they stay and the column check refuses
// them). False when the related keys found nothing.
bool ResolveRelated(const ctx::Context& c, const std::string& project, const std::vector<std::string>& dept_models,
                    db::QueryOption& option, const RelatedKeys* related);

// Refuses with 400 a condition key that names no column (checked at every depth), a dotted
// path into "id", "name", "tableInfo" or "tableData", and an operator in a column's place.
void CheckConditionColumns(const json::object& filter, const std::set<std::string, std::less<>>& columns);

// Refuses with 400 grouping keys and operands, and a grouped read's projection keys, that
// name no column.
void CheckGrouping(const db::QueryOption& option, const std::set<std::string, std::less<>>& columns);

}  // namespace table_record::logic
