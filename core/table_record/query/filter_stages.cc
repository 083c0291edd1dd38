/*
 * Prepares the filter, projection and grouping of a record search in separate stages that edit the
 * query in place. Some stages rewrite: they wrap lists, move relation ids, read times, and take
 * out conditions that are handled apart from the columns. Others only compare names with a given
 * set of columns and refuse the query on the first mismatch. Order matters: Classify removes keys
 * such as "param-" ones, which the column check would refuse as unknown unless the set held them.
 */
#include "core/table_record/query/filter_stages.h"

#include <array>
#include <utility>

#include "lib/util/condition_times.h"
#include "lib/util/relation_keys.h"

namespace table_record::logic {

namespace {

using util::query::FilterPosition;

// Compared with the whole piece before the first dot: "creator.name" matches, while "creatorId"
// does not and is left to kIdKeys.
constexpr std::array<std::string_view, 4> kRelatedPrefixes = {"creator", "tableData", "tableInfo", "modifyUser"};
constexpr std::array<std::string_view, 5> kRelatedMarkers = {"department.", "tableInfo.", "parent.", "warning.",
                                                             "users."};
constexpr util::query::RelationKey kIdKeys[] = {
    {"creatorId", "creator"},
    {"tableDataId", "tableData"},
    {"tableInfoId", "tableInfo"},
    {"modifyUserId", "modifyUser"},
};
// The columns a dotted condition may never walk into: they hold no JSON.
const std::set<std::string, std::less<>> kPlainColumns = {"id", "name", "tableInfo", "tableData"};

// Only object values such as a range are converted, in place. A plain value stays as it is, and
// keys nested in "$and" or "$or" are not reached.
void ReadTimes(json::object& doc, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (json::value* v = doc.if_contains(key); v && v->is_object()) util::query::ReadConditionTimes(v);
  }
}

// Takes a boolean "online" out of the document.
void TakeOnline(json::object& doc, std::optional<bool>& online) {
  const json::value* v = doc.if_contains("online");
  // An "online" of another type stays in the document as an ordinary condition.
  if (!v || !v->is_bool()) return;
  online = v->get_bool();
  doc.erase("online");
}

// The data point of a "param-" key: the second piece of the key cut at every "-".
std::string PointOf(std::string_view key) {
  // "param-temp-max" gives "temp", and so does "param-temp"; a key without "-" gives an empty
  // string.
  const size_t first = key.find('-');
  if (first == std::string_view::npos) return {};
  const std::string_view rest = key.substr(first + 1);
  return std::string(rest.substr(0, rest.find('-')));
}

// Callers read the value right after their check without an else, so this must never return; it
// relies on FailFilter throwing.
[[noreturn]] void Refuse(const std::string& detail) { util::query::FailFilter(detail); }

// Walks "$and" and "$or" to any depth and checks each other key by the piece before its first dot.
// With a column "config", "config.a" passes; "tableData.name" is refused even though "tableData"
// alone is fine.
void CheckKeys(const json::object& doc, const std::set<std::string, std::less<>>& columns) {
  for (const auto& [key, value] : doc) {
    if (key == "$and" || key == "$or") {
      if (!value.is_array()) Refuse(std::string(key) + " is not a list");
      for (const auto& element : value.get_array()) {
        if (!element.is_object()) Refuse(std::string(key) + " holds a value that is no condition");
        CheckKeys(element.get_object(), columns);
      }
      continue;
    }
    const std::string_view k = key;
    const size_t dot = k.find('.');
    const std::string_view column = k.substr(0, dot);
    // The emptiness test comes first because front() needs a character: the key ".a" has an empty
    // column. Any "$" operator other than the two lists above is refused here.
    if (column.empty() || column.front() == '$' || !columns.contains(column)) {
      Refuse("unknown condition key " + std::string(k));
    }
    if (dot != std::string_view::npos && kPlainColumns.contains(column)) {
      Refuse("condition key " + std::string(k) + " walks into a column that holds no document");
    }
  }
}

void CheckColumn(std::string_view name, const std::set<std::string, std::less<>>& columns, const char* where) {
  // One "$" is dropped, so "$name" and "name" are the same column. The rest is looked up whole,
  // without cutting at dots.
  if (!name.empty() && name.front() == '$') name.remove_prefix(1);
  if (!columns.contains(name)) Refuse(std::string(where) + " names no column: " + std::string(name));
}

// Strings are taken as column names, and objects are followed down to their operands. In {"$sum":
// {"$max": "$id"}} the column checked is "id"; a number, as in {"$sum": 1}, names no column and is
// passed over.
void CheckOperands(const json::value& v, const std::set<std::string, std::less<>>& columns, const char* where) {
  if (v.is_string()) {
    CheckColumn(v.get_string(), columns, where);
  } else if (v.is_object()) {
    for (const auto& [op, operand] : v.get_object()) {
      if (!operand.is_number()) CheckOperands(operand, columns, where);
    }
  }
}

}  // namespace

void CheckListShapes(json::object& filter) {
  // A lone object is accepted for "$and" and wrapped, so {"$and": {"id": "a"}} becomes {"$and":
  // [{"id": "a"}]}. "$or" gets no such help: an object there is refused below.
  if (json::value* ands = filter.if_contains("$and"); ands && ands->is_object()) {
    json::array one;
    one.emplace_back(std::move(*ands));
    *ands = std::move(one);
  }
  for (std::string_view key : {"$and", "$or"}) {
    const json::value* v = filter.if_contains(key);
    if (v && !v->is_array()) Refuse(std::string(key) + " is not a list");
  }
}

void NormaliseKeys(db::QueryOption& option) {
  util::query::ForEachKeyAtPositions(option.filter, [&](std::string_view key) {
    const std::string_view head = key.substr(0, key.find('.'));
    for (std::string_view prefix : kRelatedPrefixes) {
      if (head == prefix) {
        // The full key is projected, so "creator.name" is added as it stands, not as "creator".
        option.project[key] = 1;
        return;
      }
    }
  });
  util::query::MoveRelationIds(option.filter, kIdKeys, option.project);
  ReadTimes(option.filter, {"createTime", "modifyTime"});
}

// Removes "off" only from the direct alternatives of the top-level "$or"; an "off" beside it
// stays, and a "$or" that is no list is left untouched.
void DropOffInOr(json::object& filter) {
  json::value* ors = filter.if_contains("$or");
  if (!ors || !ors->is_array()) return;
  for (json::value& alternative : ors->get_array()) {
    if (alternative.is_object()) alternative.get_object().erase("off");
  }
}

Taken Classify(json::object& filter, json::object& projection, const std::vector<std::string>& dept_models) {
  Taken taken;
  TakeOnline(filter, taken.online);
  // The keys are copied first because the loop erases from the filter, which would upset an
  // iteration over it.
  std::vector<std::string> keys;
  for (const auto& [k, v] : filter) keys.emplace_back(k);
  for (const std::string& key : keys) {
    // This test comes first, so a key holding both "param-" and "focus" counts as a data point.
    // Both kinds are taken from the top level only.
    if (key.find("param-") != std::string::npos) {
      taken.points[PointOf(key)] = filter.at(key);
      filter.erase(key);
    } else if (key.find("focus") != std::string::npos) {
      taken.focus.emplace_back(key, filter.at(key));
      filter.erase(key);
    }
  }
  // The walk is used just to visit nested conditions, so it returns no replacements. The top level
  // was handled above; a boolean found deeper overwrites the value taken there.
  util::query::RewriteAtPositionsWith(filter, [&](json::object& doc, FilterPosition at) {
    if (at != FilterPosition::kTop) TakeOnline(doc, taken.online);
    return std::vector<json::object>{};
  });
  std::vector<std::string> markers(kRelatedMarkers.begin(), kRelatedMarkers.end());
  for (const auto& id : dept_models) markers.push_back(id + ".");
  // These views point into markers, so they are made only once that vector has stopped growing,
  // and it must outlive the call below.
  const std::vector<std::string_view> texts(markers.begin(), markers.end());
  util::query::ProjectRelationFields(filter, texts, projection);
  return taken;
}

// Returns false as soon as one related lookup reports failure. The filter may then be only partly
// rewritten, so the caller should not run it.
bool ResolveRelated(const ctx::Context& c, const std::string& project, const std::vector<std::string>& dept_models,
                    db::QueryOption& option, const RelatedKeys* related) {
  ReadTimes(option.filter, {"createTime", "modifyTime", "connectTime", "timeoutTime"});
  // Without lookups only the times are read, and related conditions stay as they came.
  if (related == nullptr) return true;
  bool found = true;
  util::query::RewriteAtPositionsWith(option.filter, [&](json::object& doc, FilterPosition at) {
    std::vector<json::object> place;
    // After a failure the walk still visits the remaining positions, but the test on found keeps
    // further lookups from running.
    if (found && !related->Resolve(c, project, dept_models, doc, at, place, option.project)) found = false;
    return place;
  });
  return found;
}

void CheckConditionColumns(const json::object& filter, const std::set<std::string, std::less<>>& columns) {
  CheckKeys(filter, columns);
}

void CheckGrouping(const db::QueryOption& option, const std::set<std::string, std::less<>>& columns) {
  for (const auto& [key, grouping] : option.group_by) {
    CheckColumn(key, columns, "groupBy");
    CheckOperands(grouping, columns, "groupBy");
  }
  // The key here is the name of a result, so it is not compared with the columns; only the
  // operands are.
  for (const auto& [key, aggregate] : option.group_fields) {
    if (!aggregate.is_object()) continue;
    for (const auto& [op, operand] : aggregate.get_object()) {
      // Applies to a direct operand only: {"$first": "x"} is a constant and {"$first": "$id"} a
      // column. Inside a nested object a string must name a column even without "$".
      if (operand.is_string() && !operand.get_string().starts_with("$")) continue;  // a constant
      if (!operand.is_number()) CheckOperands(operand, columns, "groupFields");
    }
  }
  // Projected names are held to the column set only when the query groups; otherwise they may be
  // dotted relation fields such as those added by NormaliseKeys.
  if (!option.group_by.empty()) {
    for (const auto& [key, value] : option.project) CheckColumn(key, columns, "a grouped projection");
  }
}

}  // namespace table_record::logic
