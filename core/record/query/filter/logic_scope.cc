// Who reads what: the root user and administrators read every record; anybody else reads a
// model's records, and the related records of other models, through the model's "view"
// settings, departments and node filter, and may change those its "edit" settings grant.
#include "core/permission/face/view_scope.h"
#include "core/permission/logic.h"
#include "core/record/query/logic_impl.h"
#include "core/record/query/filter/rewrite.h"
#include "core/role/face/admin_check.h"
#include "lib/db/client.h"

namespace record::query::logic {

TableData::TableData(Deps deps) : deps_(std::move(deps)) {}

Reader TableData::ReaderOf(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  Reader reader{project, user_id, false, nullptr};
  if (!deps_.root_user.empty() && user_id == deps_.root_user) return reader;
  // The user row is read once: the administrator check here and the login context of
  // the first narrowing both come from it.
  entity::Row user = deps_.permissions->GetCaller(c, project, user_id);
  if (role::logic::AdminRoleCheck(user)) return reader;
  reader.scoped = true;
  reader.context = std::make_shared<permission::logic::ReaderContext>();
  reader.context->user = std::move(user);
  return reader;
}

namespace {

// The reader's login context, read when a scope first needs it.
permission::logic::ReaderContext& ContextOf(const permission::logic::TableData& permissions, const ctx::Context& c,
                                            const Reader& reader) {
  if (reader.context->info.empty()) {
    *reader.context = permission::logic::ReadReaderContext(permissions, c, reader.project, reader.user_id,
                                                           std::move(reader.context->user));
  }
  return *reader.context;
}

}  // namespace

bool TableData::NarrowToView(const ctx::Context& c, const Reader& reader, const json::object& model,
                             db::QueryOption& option) const {
  if (!reader.scoped) return true;
  // No option text: the scope narrows the filter as it stands.
  const permission::logic::ViewScopeInput scope{reader.project, reader.user_id, deps_.root_user, model, ""};
  return permission::logic::NarrowWithContext(*deps_.permissions, c, scope, ContextOf(*deps_.permissions, c, reader),
                                              "view", option);
}

store::RelatedScope TableData::RelatedScopeOf(const ctx::Context& c, const Reader& reader) const {
  if (!reader.scoped) return nullptr;
  return [this, &c, reader](const json::object& model, db::QueryOption& option) {
    return NarrowToView(c, reader, model, option);
  };
}

std::set<std::string> TableData::Editable(const ctx::Context& c, const Reader& reader, const json::object& model,
                                          const std::string& collection, const ModelFields& fields,
                                          const json::array& ids) const {
  std::set<std::string> out;
  // Without "permission" settings a model's edit scope is its view scope, under which
  // the page was read: every record of it may be changed.
  const json::value* permission = model.if_contains("permission");
  if (!reader.scoped || permission == nullptr || permission->is_null()) {
    for (const auto& id : ids) {
      if (id.is_string()) out.emplace(id.get_string());
    }
    return out;
  }
  const permission::logic::ViewScopeInput scope{reader.project, reader.user_id, deps_.root_user, model, ""};
  db::QueryOption option;
  option.filter = json::object{{"id", json::object{{"$in", ids}}}};
  if (!permission::logic::NarrowWithContext(*deps_.permissions, c, scope, ContextOf(*deps_.permissions, c, reader),
                                            "edit", option)) {
    return out;
  }
  RewriteFilter(option.filter, option.project, fields, false);
  option.project["id"] = 1;
  for (const auto& record : deps_.store->Query(c, reader.project, collection, option, fields.relations, model,
                                               RelatedScopeOf(c, reader)).records) {
    if (const json::value* id = record.if_contains("id"); id && id->is_string()) out.emplace(id->get_string());
  }
  return out;
}

}  // namespace record::query::logic
