#include "core/permission/logic.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/permission/face/view_scope.h"
#include "core/role/face/admin_check.h"
#include "lib/db/client.h"
#include "lib/util/seen_texts.h"

namespace permission::logic {

namespace {

bool ListsFeature(const json::object& model, std::string_view feature) {
  const json::value* features = model.if_contains("function");
  if (features == nullptr || !features->is_array()) return false;
  return std::any_of(features->get_array().begin(), features->get_array().end(),
                     [&](const json::value& f) { return f.is_string() && f.get_string() == feature; });
}

// The ids in text form (numbers as their JSON text), each once; a node filter can list
// many, so the texts seen are kept in a set, on the stack for a list of ordinary length.
json::array IdTexts(const json::array& ids) {
  json::array out;
  out.reserve(ids.size());
  util::SeenTexts seen(ids.size());
  for (const auto& id : ids) {
    if (!id.is_string()) {
      // The text lives in the answer, which the set then points into.
      out.push_back(json::string(json::Marshal(id)));
      if (!seen.Insert(std::string_view(out.back().get_string()))) out.pop_back();
      continue;
    }
    if (seen.Insert(std::string_view(id.get_string()))) out.push_back(id);
  }
  return out;
}

// The filter and "id" among the ids, both to hold.
void KeepIDs(db::QueryOption& option, json::array ids) {
  json::object among{{"id", json::object{{"$in", std::move(ids)}}}};
  if (option.filter.empty()) {
    option.filter = std::move(among);
  } else {
    option.filter = json::object{{"$and", json::array{std::move(option.filter), std::move(among)}}};
  }
}

}  // namespace

namespace {

bool NarrowTo(const TableData& permissions, const ctx::Context& c, const ViewScopeInput& in,
              const std::string& operation, db::QueryOption& option) {
  if (!in.root_user.empty() && in.user_id == in.root_user) return true;
  // One read of the user row serves the administrator check and the login context.
  entity::Row user = permissions.GetCaller(c, in.project, in.user_id);
  if (role::logic::AdminRoleCheck(user)) return true;
  ReaderContext reader = ReadReaderContext(permissions, c, in.project, in.user_id, std::move(user));
  return NarrowWithContext(permissions, c, in, reader, operation, option);
}

}  // namespace

ReaderContext ReadReaderContext(const TableData& permissions, const ctx::Context& c, const std::string& project,
                                const std::string& user_id) {
  return ReadReaderContext(permissions, c, project, user_id, permissions.GetCaller(c, project, user_id));
}

ReaderContext ReadReaderContext(const TableData& permissions, const ctx::Context& c, const std::string& project,
                                const std::string& user_id, entity::Row user) {
  ReaderContext out;
  out.info = permissions.GetCurrentUserInfo(c, project, user_id, user, &out.cached);
  out.user = std::move(user);
  return out;
}

bool NarrowWithContext(const TableData& permissions, const ctx::Context& c, const ViewScopeInput& in,
                       ReaderContext& reader, const std::string& operation, db::QueryOption& option) {
  const json::object& info = reader.info;
  if (const json::value* permission = in.model.if_contains("permission"); permission && !permission->is_null()) {
    // A stored definition that is no document grants nothing (filterPermissionDataSQLV2).
    json::array list{*permission};
    json::object narrowed;
    if (in.query_string.empty()) {
      // The option's own filter, as it stands: no text to write out and read back.
      json::object query;
      query.emplace("filter", std::move(option.filter));
      narrowed = permissions.filterPermissionDataSQLV2(c, in.project, std::move(query), info, list, operation);
    } else {
      narrowed = permissions.filterPermissionDataSQLV2(c, in.project, in.query_string, info, list, operation);
    }
    if (json::value* filter = narrowed.if_contains("filter"); filter && filter->is_object()) {
      option.filter = std::move(filter->get_object());
    }
  }

  const std::string model_id = [&] {
    const json::value* id = in.model.if_contains("id");
    return id && id->is_string() ? std::string(id->get_string()) : std::string();
  }();
  if (ListsFeature(in.model, "dataAuth")) {
    const json::value* by_model = info.if_contains("departmentIDList");
    const json::value* ids = by_model && by_model->is_object() ? by_model->get_object().if_contains(model_id) : nullptr;
    if (ids == nullptr || !ids->is_array() || ids->get_array().empty()) return false;
    KeepIDs(option, IdTexts(ids->get_array()));
    return true;
  }

  if (!reader.nodes) {
    // A context from the login cache holds the node filter that GetFilterIDs would read
    // from the same cache entry.
    reader.nodes = reader.cached ? NodeFilterAt(reader.info, "nodeInUser")
                                 : permissions.GetFilterIDs(c, in.project, in.user_id);
  }
  const FilterTableAndData* entry = FindEntry(*reader.nodes, model_id);
  if (entry == nullptr) return false;
  if (entry->all) return true;
  if (entry->data.empty()) return false;
  KeepIDs(option, IdTexts(entry->data));
  return true;
}

bool NarrowToView(const TableData& permissions, db::Client& db, const ctx::Context& c, const ViewScopeInput& in,
                  db::QueryOption& option) {
  return NarrowTo(permissions, c, in, "view", option);
}

bool NarrowToEdit(const TableData& permissions, db::Client& db, const ctx::Context& c, const ViewScopeInput& in,
                  db::QueryOption& option) {
  return NarrowTo(permissions, c, in, "edit", option);
}

}  // namespace permission::logic
