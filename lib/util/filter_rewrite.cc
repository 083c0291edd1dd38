/*
 * Adds id conditions and lists of alternatives to a filter in place, mostly through
 * AppendConditions, which turns the slot under a key into a list before extending it. The
 * functions differ in how they treat an existing "$or": some move it under "$and" beside the new
 * list, so both must hold, others lengthen it, so either suffices. The caller's lists are copied
 * and stay unchanged.
 */
#include "lib/util/filter_rewrite.h"

namespace util::query {

namespace {

// Appends conditions to filter[key] as a list, an existing single value first.
void AppendConditions(json::object& filter, std::string_view key, std::initializer_list<json::value> conditions) {
  // Must be read before filter[key], which inserts a null for a missing key and so makes it look
  // like a stored null.
  bool created_missing = !filter.contains(key);
  json::value& slot = filter[key];
  if (!slot.is_array()) {
    json::array list;
    // A value that was there (a null included) stays as the first condition; a key that
    // was missing has just been created as null.
    if (!created_missing) list.push_back(std::move(slot));
    slot = std::move(list);
  }
  for (const auto& c : conditions) slot.get_array().push_back(c);
}

json::object Single(std::string_view key, json::value v) {
  json::object o;
  o[key] = std::move(v);
  return o;
}

}  // namespace

void RelateFieldQueryToIDQuery(json::object& filter, std::string_view merge_type, std::string_view dollar_key,
                               const std::vector<std::string>& filter_id_list) {
  bool as_and = merge_type == "and";
  bool as_or = merge_type == "or" || merge_type == "orInAnd";
  // Leaves before anything is built or moved, so an unknown merge type keeps even a plain "id" in
  // place.
  if (!as_and && !as_or) return;
  json::array ids;
  for (const auto& id : filter_id_list) ids.emplace_back(id);
  json::object condition = Single("id", Single(dollar_key, std::move(ids)));

  if (auto it = filter.find("id"); it != filter.end()) {
    // Copies the value out before erase destroys it.
    json::object plain = Single("id", it->value());
    filter.erase(it);
    if (as_and) {
      AppendConditions(filter, "$and", {plain, condition});
    } else {
      AppendConditions(filter, "$and", {plain});
      AppendConditions(filter, "$or", {condition});
    }
    return;
  }
  AppendConditions(filter, as_and ? "$and" : "$or", {condition});
}

void RelateFieldQueryToTableDataQueryOr(json::object& filter, const json::array& or_list) {
  if (auto it = filter.find("$or"); it != filter.end()) {
    // Two separate "$or" conjuncts keep the old restriction: [a, b] and [c, d] must each be met,
    // while one merged list would let a match on c alone through.
    json::object existing = Single("$or", it->value());
    filter.erase(it);
    AppendConditions(filter, "$and", {existing, Single("$or", or_list)});
    return;
  }
  if (!filter.empty()) {
    AppendConditions(filter, "$and", {Single("$or", or_list)});
    return;
  }
  filter["$or"] = or_list;
}

void RelateFieldQueryToTableDataQueryDeptOr(json::object& filter, const json::array& or_list) {
  if (filter.contains("$or")) {
    // Here the lists are merged, so a record that meets a department alternative need not meet the
    // older ones.
    RelateFieldQueryToTableDataQueryDeptOrInAnd(filter, or_list);
    return;
  }
  if (filter.empty()) return;
  AppendConditions(filter, "$and", {Single("$or", or_list)});
}

void RelateFieldQueryToTableDataQueryDeptAnd(json::object& filter, const json::array& or_list) {
  AppendConditions(filter, "$and", {Single("$or", or_list)});
}

void RelateFieldQueryToTableDataQueryDeptOrInAnd(json::object& and_map, const json::array& or_list) {
  if (!and_map.contains("$or")) {
    and_map["$or"] = or_list;
    return;
  }
  // Called without conditions just to turn a single value into a list, which get_array() below
  // relies on: {"a":1} becomes [{"a":1}].
  AppendConditions(and_map, "$or", {});
  json::array& list = and_map["$or"].get_array();
  for (const auto& alternative : or_list) list.push_back(alternative);
}

std::string GetDataQueryField(std::string_view data) {
  size_t open = data.find('(');
  // The search for ")" starts at the "(", so in "a)b(c)" the earlier ")" is passed over and the
  // field is c.
  size_t close = open == std::string_view::npos ? open : data.find(')', open);
  if (close == std::string_view::npos) return std::string(data);
  std::string field;
  // For mean("value") open is 4 and close is 12, so the slice is the 9 characters ("value") and
  // the loop drops its parentheses and quotes.
  for (char c : data.substr(open, close - open + 1)) {
    if (c != '(' && c != ')' && c != '"') field.push_back(c);
  }
  return field;
}

}  // namespace util::query
