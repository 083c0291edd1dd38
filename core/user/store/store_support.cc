/*
 * Turns user rows and link rows into the maps the user store answers with, and splits a caller's
 * projection before the read. Link reads run in bounded chunks and are grouped by user, so a
 * page's joins need no statement per user. RowMap builds the JSON object first, and the two decode
 * functions then work on it in place. Nothing here keeps state between calls or touches a database
 * itself; reads come in as callbacks.
 */
#include "core/user/store/store_support.h"

#include <algorithm>
#include <array>

#include "lib/util/time_text.h"

namespace user::store::support {

// Appends only when a linear scan finds no equal text, so the list keeps the order of first
// appearance.
void AddOnce(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

void InLinkReadChunks(const std::vector<std::string>& user_ids,
                      const std::function<void(const std::vector<std::string>&)>& each) {
  // 1001 ids make two calls, one with ids 0 to 999 and one with id 1000; an empty list makes no
  // call.
  for (size_t from = 0; from < user_ids.size(); from += kUsersPerLinkRead) {
    const auto first = user_ids.begin() + std::ptrdiff_t(from);
    const auto last = user_ids.begin() + std::ptrdiff_t(std::min(user_ids.size(), from + kUsersPerLinkRead));
    each(std::vector<std::string>(first, last));
  }
}

// A user without links gets no key in the result, which is why lookups go through LinksOf rather
// than at().
LinkRows LinksByUser(const std::vector<std::string>& user_ids,
                     const std::function<std::vector<entity::Row>(const std::vector<std::string>&)>& read) {
  LinkRows out;
  InLinkReadChunks(user_ids, [&](const std::vector<std::string>& ids) {
    for (auto& link : read(ids)) {
      // The user id must be copied out before the link is moved into the map, as the move may
      // empty the row.
      std::string user = link.Text("userId");
      out[std::move(user)].push_back(std::move(link));
    }
  });
  return out;
}

const std::vector<entity::Row>& LinksOf(const LinkRows& by_user, const std::string& user_id) {
  // Static, so the reference returned for a user without links outlives the call; the other
  // reference lives only as long as by_user.
  static const std::vector<entity::Row> kNone;
  auto it = by_user.find(user_id);
  return it == by_user.end() ? kNone : it->second;
}

namespace {

// Visitor with one overload per kind of column value; times become text because JSON has no time
// type.
struct MapValue {
  json::value operator()(std::monostate) const { return nullptr; }
  json::value operator()(const std::string& s) const { return json::string(s); }
  json::value operator()(bool b) const { return b; }
  json::value operator()(int64_t v) const { return v; }
  json::value operator()(uint64_t v) const { return v; }
  json::value operator()(double v) const { return v; }
  json::value operator()(const entity::Time& t) const { return json::string(util::timex::FormatRFC3339(t)); }
};

enum class Shape { kObject, kList };

// Replaces a non-empty text by what it decodes to, when that has the shape.
void DecodeIn(json::object& doc, std::string_view key, Shape shape) {
  // A missing key, a value that is no string and an empty text are left alone, so decoding a
  // document twice does not touch members already decoded.
  auto it = doc.find(key);
  if (it == doc.end() || !it->value().is_string() || it->value().get_string().empty()) return;
  try {
    json::value v = json::Parse(it->value().get_string());
    if ((shape == Shape::kObject && v.is_object()) || (shape == Shape::kList && v.is_array())) {
      it->value() = std::move(v);
    }
  } catch (const std::exception&) {
    // Not JSON: the text stays.
  }
}

}  // namespace

json::object RowMap(const entity::Row& row) {
  json::object out;
  for (const auto& [column, value] : row.values) {
    if (entity::IsNull(value)) continue;
    // Only empty texts of these three columns are dropped; an empty "remark" stays in the map as
    // "".
    if ((column == "id" || column == "name" || column == "password") && std::holds_alternative<std::string>(value) &&
        std::get<std::string>(value).empty()) {
      continue;
    }
    out[column] = std::visit(MapValue{}, value);
  }
  return out;
}

void DecodeUserJson(json::object& doc) {
  static constexpr std::array<std::string_view, 11> kObjects = {
      "extra",       "custom",           "settings",         "dashboard",          "startTime",
      "highSetting", "pageSetting",      "pwdExpireConfig",  "tableSizeSetting",   "tableFieldsSetting",
      "pwdExpireConfigSetting"};
  static constexpr std::array<std::string_view, 5> kLists = {"mainmenu", "permission", "tableSetting",
                                                             "tableDataSetting", "warningFilter"};
  for (auto key : kObjects) DecodeIn(doc, key, Shape::kObject);
  for (auto key : kLists) DecodeIn(doc, key, Shape::kList);
}

void DecodeRecordJson(json::object& doc) {
  DecodeIn(doc, "users", Shape::kList);
  DecodeIn(doc, "dataSetting", Shape::kList);
}

namespace {

// "name" or "name.rest": the rest (empty for the bare name), else nullopt.
std::optional<std::string_view> JoinRest(std::string_view key, std::string_view name) {
  if (key == name) return std::string_view();
  // The dot is required, so "roles.permission" gives "permission", while "rolesIds" and "roles."
  // give nullopt and are treated as other keys.
  if (key.size() > name.size() + 1 && key.starts_with(name) && key[name.size()] == '.') {
    return key.substr(name.size() + 1);
  }
  return std::nullopt;
}

void AddJoin(std::optional<json::object>& join, std::string_view rest, const json::value& value) {
  // The first key of a join seeds id and name, so a bare "roles" still reads both.
  if (!join) join = json::object{{"id", 1}, {"name", 1}};
  if (!rest.empty()) (*join)[rest] = value;
}

}  // namespace

// Without dept_tables, {"roles.permission":1,"department":1,"email":1} gives roles
// {id,name,permission}, department {id,name} and user {roles,department,email,id,name}.
Projections RewriteProjection(const json::object& projection, const std::vector<std::string>* dept_tables) {
  Projections out;
  for (const auto& [k, value] : projection) {
    const std::string_view key = k;
    if (auto rest = JoinRest(key, "roles")) {
      AddJoin(out.roles, *rest, value);
      out.user["roles"] = 1;
      continue;
    }
    if (!dept_tables) {
      if (auto rest = JoinRest(key, "department")) {
        AddJoin(out.department, *rest, value);
        out.user["department"] = 1;
        continue;
      }
      out.user[key] = value;
      continue;
    }
    // For a key without a dot, find gives npos and the whole key is the first part.
    const std::string_view first = key.substr(0, key.find('.'));
    if (std::find(dept_tables->begin(), dept_tables->end(), first) == dept_tables->end()) {
      out.user[key] = value;
      continue;
    }
    auto it = std::find_if(out.tables.begin(), out.tables.end(), [&](const auto& t) { return t.first == first; });
    if (it == out.tables.end()) {
      out.tables.emplace_back(std::string(first), json::object{{"id", 1}, {"name", 1}});
      // emplace_back may move the vector's storage, so the iterator is taken anew.
      it = out.tables.end() - 1;
    }
    if (first.size() == key.size()) {
      out.user[key] = value;  // a bare table id stays (it names no column)
    } else {
      it->second[key.substr(first.size() + 1)] = value;
    }
  }
  // Set last, so id and name are projected even when the caller left them out or gave them another
  // value.
  out.user["id"] = 1;
  out.user["name"] = 1;
  return out;
}

}  // namespace user::store::support
