// The log's list reads within what the reader may see: text search, the latest entry per
// value, the reader's restriction, relation projections, the rewrite of relation and
// department conditions at the four places of the filter, and the checks that keep
// caller text from becoming SQL.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/oplog/entries/logic_impl.h"
#include "core/oplog/entries/query_store.h"
#include "core/permission/logic.h"
#include "lib/db/client.h"
#include "lib/db/condition.h"
#include "lib/entity/kinds.h"
#include "lib/entity/to_string.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_positions.h"

namespace oplog::logic {

namespace {

using util::query::FailFilter;
using util::query::FilterPosition;

bool IsLogColumn(std::string_view column) { return entity::LogSchema().Table().FindColumn(column) != nullptr; }

// A dotted condition key reads inside a JSON column ("data.name"); on any other column,
// such as the id a relation keeps ("user.name"), it names nothing the log holds.
void CheckDottedKeys(const json::object& filter) {
  for (const auto& [key, value] : filter) {
    if ((key == "$and" || key == "$or") && value.is_array()) {
      for (const auto& element : value.get_array()) {
        if (element.is_object()) CheckDottedKeys(element.get_object());
      }
      continue;
    }
    const std::string_view k = key;
    const size_t dot = k.find('.');
    if (dot == std::string_view::npos) continue;
    const entity::Column* column = entity::LogSchema().Table().FindColumn(k.substr(0, dot));
    if (!column || column->type != entity::ColumnType::kJson) FailFilter("unknown condition key " + std::string(k));
  }
}

// A column named by a grouping operand ("$type", or "type").
void CheckOperandColumn(const json::value& operand, const char* where) {
  if (!operand.is_string()) return;
  std::string_view column = operand.get_string();
  if (!column.empty() && column.front() == '$') column.remove_prefix(1);
  if (!column.empty() && !IsLogColumn(column)) FailFilter(std::string(where) + " names no column: " + std::string(column));
}

void CheckKeysAreColumns(const json::object& keys, const char* where) {
  for (const auto& [key, value] : keys) {
    if (!IsLogColumn(key)) FailFilter(std::string(where) + " names no column: " + std::string(key));
  }
}

// What outside text may name in a sorted, grouped or distinct read: columns of the log
// only, so that no key or operand is ever written into SQL as an expression.
void CheckGrouping(const db::QueryOption& option) {
  CheckKeysAreColumns(option.sort, "sort");
  for (const auto& sort : option.sorts) CheckKeysAreColumns(sort, "sort");
  CheckKeysAreColumns(option.distinct, "distinct");
  CheckKeysAreColumns(option.group_by, "groupBy");
  for (const auto& [key, grouping] : option.group_by) {
    CheckOperandColumn(grouping, "groupBy");
    if (!grouping.is_object()) continue;
    for (const auto& [op, operand] : grouping.get_object()) {
      if (operand.is_object()) {
        if (const json::value* date = operand.get_object().if_contains("date")) CheckOperandColumn(*date, "groupBy");
      } else {
        CheckOperandColumn(operand, "groupBy");
      }
    }
  }
  CheckKeysAreColumns(option.group_fields, "groupFields");
  for (const auto& [key, aggregate] : option.group_fields) {
    if (!aggregate.is_object()) continue;
    for (const auto& [op, operand] : aggregate.get_object()) {
      CheckOperandColumn(operand, "groupFields");
      if (!operand.is_object()) continue;
      for (const auto& [inner_op, inner] : operand.get_object()) CheckOperandColumn(inner, "groupFields");
    }
  }
  if (!option.group_by.empty()) CheckKeysAreColumns(option.project, "a grouped projection");
}

// The projection prefixes of related records.
constexpr std::array<std::string_view, 12> kRelationPrefixes = {
    "department.", "model.", "warning.", "confirmUser.", "node.",  "dashboard.",
    "table.",      "event.", "eventHandler.", "report.", "nodes.", "user.",
};

// A projection names columns of the log, or records an entry names ("user", "table.title").
void CheckProjection(const json::object& projection) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "user", "confirmUser", "warning", "flow", "dashboard", "report", "table", "tableData",
      "department", "event", "eventHandler", "nodes", "node", "model", "uid", "logObj"};
  for (const auto& [key, value] : projection) {
    const std::string_view k = key;
    const std::string_view head = k.substr(0, k.find('.'));
    if (IsLogColumn(head) || std::find(kWords.begin(), kWords.end(), head) != kWords.end()) continue;
    FailFilter("the projection names no column: " + std::string(k));
  }
}

// Keys whose text or condition names the related record's id; each becomes the relation
// column with its "Id" taken off.
struct RelationIdKey {
  std::string_view key;
  bool name_everywhere;  // the ".name" projection everywhere, else inside "$and" elements only
};
constexpr std::array<RelationIdKey, 10> kRelationIdKeys = {{
    {"nodeId", true},
    {"userId", true},
    {"eventId", true},
    {"modelId", true},
    {"tableId", true},
    {"reportId", true},
    {"warningId", false},
    {"dashboardId", true},
    {"confirmUserId", true},
    {"eventHandlerId", true},
}};

bool HasOperator(const json::object& doc) {
  return std::any_of(doc.begin(), doc.end(), [](const auto& m) { return m.key().find('$') != std::string_view::npos; });
}

// The ids a department condition names: a text, {"$eq": text} or {"$in": list}. Other
// forms would exclude or widen what the reader asked for, so they are refused.
json::array DepartmentIds(std::string_view key, const json::value& value) {
  const std::string where(key);
  if (value.is_string()) return json::array{value};
  if (!value.is_object() || value.get_object().size() != 1) FailFilter(where + " names no department ids");
  const auto& [op, operand] = *value.get_object().begin();
  if (op == "$eq" && operand.is_string()) return json::array{operand};
  if (op == "$in" && operand.is_array()) return operand.get_array();
  FailFilter(where + " takes a text, $eq with a text or $in with a list");
}

// Stage 2: a text search under "data" or "logObj" reads the names the entries keep for
// it, beside the caller's other conditions.
void TextSearch(json::object& filter) {
  for (const auto& [from, to] : {std::pair{"data", "dataTmpName"}, {"logObj", "objTmpName"}}) {
    const json::value* v = filter.if_contains(from);
    const json::value* regex = v && v->is_object() ? v->get_object().if_contains("$regex") : nullptr;
    if (!regex || !regex->is_string()) continue;
    json::object search{{"$regex", *regex}};
    filter.erase(from);
    filter[to] = std::move(search);
  }
}

json::object AnyOf(json::array alternatives) { return json::object{{"$or", std::move(alternatives)}}; }

}  // namespace

json::array RecordAlternatives(const permission::logic::NodeFilter& filters) {
  json::array out;
  for (const auto& entry : filters) {
    if (entry.all) {
      out.push_back(json::object{{"table", entry.table_id}});
      continue;
    }
    json::array records;
    for (const auto& record : entry.data) records.push_back(json::string(entity::ToString(record)));
    out.push_back(json::object{{"table", entry.table_id}, {"tableData", {{"$in", std::move(records)}}}});
  }
  return out;
}

std::optional<json::array> LogEntries::ReaderAlternatives(const ctx::Context& c, const std::string& project,
                                                          const std::string& user_id) const {
  json::array alternatives = RecordAlternatives(deps_.permissions->GetFilterIDs(c, project, user_id));
  if (alternatives.empty() && deps_.record_filters_required) return std::nullopt;
  json::object login;
  login = errors::WithCode(frame::codes::kLoginContextFailed,
                           [&] { return deps_.permissions->GetCurrentUserInfo(c, project, user_id); });
  json::array permissions;
  if (const json::value* p = login.if_contains("tableFilterPermission"); p && p->is_array()) {
    for (const auto& name : p->get_array()) {
      if (name.is_string()) permissions.push_back(name);
    }
  }
  alternatives.push_back(json::object{{"needPermission", {{"$in", std::move(permissions)}}}});
  // Entries about no record are logins, password changes and changes of users, roles,
  // departments and settings: a reader's own only, never another user's account history.
  alternatives.push_back(json::object{{"tableData", ""}, {"user", user_id}});
  alternatives.push_back(json::object{{"tableData", nullptr}, {"user", user_id}});
  return alternatives;
}

bool LogEntries::Narrow(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        db::QueryOption& option, bool latest_per_value) const {
  json::object& filter = option.filter;
  json::object& projection = option.project;
  CheckGrouping(option);
  CheckProjection(projection);

  if (!filter.empty()) TextSearch(filter);

  if (latest_per_value && !option.distinct.empty()) {
    // The latest time of each value, through the aggregate form: no caller text is SQL.
    const std::string key(option.distinct.begin()->key());
    db::QueryOption latest;
    latest.group_by = {{key, "$" + key}};
    latest.group_fields = {{"time", {{"$max", "$time"}}}};
    json::array alternatives;
    for (const auto& row : deps_.query->QueryGroup(c, project, std::move(latest)).entries) {
      json::object alternative;
      for (const std::string& k : {key, std::string("time")}) {
        const json::value* v = row.if_contains(k);
        if (v && !v->is_null() && !(v->is_string() && v->get_string().empty())) alternative[k] = *v;
      }
      alternatives.push_back(std::move(alternative));
    }
    if (!alternatives.empty()) util::query::AddConjunct(filter, AnyOf(std::move(alternatives)));
    option.distinct.clear();
  }

  if (!ReadsEverything(c, project, user_id)) {
    std::optional<json::array> alternatives = ReaderAlternatives(c, project, user_id);
    if (!alternatives) return false;
    json::object restriction = AnyOf(std::move(*alternatives));
    // The restriction holds only if the translator writes every part of it.
    if (!db::DroppedForms(deps_.db->dialect(), restriction).empty()) {
      throw errors::New400Response(frame::codes::kLoginContextFailed, "权限条件无法执行");
    }
    util::query::AddConjunct(filter, std::move(restriction));
  }

  if (filter.empty()) return true;
  // The department-type models matter only to keys of their own ("<model>.<field>",
  // "<model>Id"), so a filter without such keys reads none.
  bool model_keys = false;
  util::query::ForEachKeyAtPositions(filter, [&](std::string_view key) {
    model_keys = model_keys || key.find('.') != std::string_view::npos ||
                 (key.size() > 2 && key.substr(key.size() - 2) == "Id");
  });
  std::vector<std::string> dept_models;
  bool department_model = false;
  for (const auto& m : model_keys ? deps_.models->GetDeptTypeTable(c, project) : std::vector<json::object>()) {
    const json::value* id = m.if_contains("id");
    if (!id || !id->is_string()) continue;
    dept_models.emplace_back(id->get_string());
    department_model = department_model || id->get_string() == "department";
  }
  util::query::ForEachKeyAtPositions(filter, [&](std::string_view key) {
    bool related = std::any_of(kRelationPrefixes.begin(), kRelationPrefixes.end(),
                               [&](std::string_view prefix) { return key.find(prefix) != std::string_view::npos; });
    for (const auto& m : dept_models) related = related || key.find(m + ".") != std::string_view::npos;
    if (related) projection[key] = 1;
  });

  if (json::value* time = filter.if_contains("time")) util::query::ReadConditionTimes(time);

  bool nothing = false;
  util::query::RewriteAtPositionsWith(filter, [&](json::object& doc, FilterPosition at) {
    std::vector<json::object> conjuncts;
    for (const auto& [key, name_everywhere] : kRelationIdKeys) {
      json::value* value = doc.if_contains(key);
      if (!value) continue;
      const std::string relation(key.substr(0, key.size() - 2));
      projection[relation + ".id"] = 1;
      if (name_everywhere || at == FilterPosition::kAnd) projection[relation + ".name"] = 1;
      if (value->is_string() || (value->is_object() && HasOperator(value->get_object()))) {
        json::value moved = std::move(*value);
        doc.erase(key);
        doc[relation] = std::move(moved);
      }
    }
    // Department keys: built-in departments, or the records of a department-type model.
    std::vector<std::pair<std::string, std::string>> keys;  // key, department-type model
    if (!department_model) keys.emplace_back("departmentId", "");
    for (const auto& m : dept_models) keys.emplace_back(m + "Id", m);
    for (const auto& [key, model] : keys) {
      const json::value* value = doc.if_contains(key);
      if (!value) continue;
      const std::string relation = model.empty() ? std::string("department") : model;
      projection[relation + ".id"] = 1;
      projection[relation + ".name"] = 1;
      const json::array ids = DepartmentIds(key, *value);
      doc.erase(key);
      permission::logic::NodeFilter found;
      found = errors::WithCode(frame::codes::kDeptUsersUnread, [&] {
        return deps_.permissions->QueryTableDataDeptByDept(c, project, model, ids);
      });
      if (!found.empty()) {
        conjuncts.push_back(AnyOf(RecordAlternatives(found)));
      } else if (at == FilterPosition::kTop || at == FilterPosition::kAnd) {
        nothing = true;  // the whole selection is empty
      } else {
        conjuncts.push_back(json::object{{"id", {{"$in", json::array()}}}});  // this alternative only
      }
    }
    return conjuncts;
  });
  if (nothing) return false;

  filter.erase("logObj");
  // What is left must be conditions on the log's own columns.
  util::query::CheckFilterColumns(filter, IsLogColumn);
  CheckDottedKeys(filter);
  CheckGrouping(option);
  return true;
}

LogList LogEntries::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                          db::QueryOption* option) const {
  if (!Narrow(c, project, user_id, *option, true)) return {};
  store::LogPage page = option->group_by.empty() ? deps_.query->Query(c, project, *option)
                                                 : deps_.query->QueryGroup(c, project, *option);
  return {page.count, std::move(page.entries)};
}

LogList LogEntries::QueryV2(const ctx::Context& c, const std::string& project, const std::string& user_id,
                            db::QueryOption* option) const {
  const json::object distinct = option->distinct;
  option->distinct.clear();
  CheckKeysAreColumns(distinct, "distinct");
  const bool some = Narrow(c, project, user_id, *option, false);
  option->distinct = distinct;
  if (!some) return {};
  store::LogPage page = option->group_by.empty() ? deps_.query->QueryV2(c, project, *option)
                                                 : deps_.query->QueryGroup(c, project, *option);
  return {page.count, std::move(page.entries)};
}

}  // namespace oplog::logic
