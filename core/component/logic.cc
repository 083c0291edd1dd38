/*
 * Carries out the record operations on custom components, converting between JSON documents and
 * store rows through the component schema. Reads put the caller's id into the store filter, so
 * another user's component looks the same as a missing one. Writes check first and touch the store
 * last: RequireOwner guards changes and deletes of a stored row, CheckName guards the names given.
 * A failed check throws, which leaves the store as it was.
 */
#include "core/component/logic_impl.h"

#include "core/frame/module/own_object.h"
#include "core/role/logic.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace component::logic {

namespace {

const entity::Schema& Kind() { return entity::ComponentSchema(); }

// A missing key and a value that is not text both read as empty, so callers need to test for empty
// alone.
std::string TextOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The owner counts only in the form {"user":{"id":"ann"}}; a plain text under "user" names nobody.
std::string NamedOwner(const json::object& doc) {
  const json::value* user = doc.if_contains("user");
  return user != nullptr && user->is_object() ? TextOf(user->get_object(), "id") : std::string();
}

// True for an empty text as well, since no other character is found in it.
bool Blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

Components::Components(Deps deps) : deps_(std::move(deps)) {}

bool Components::Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return role::logic::RootOrAdministrator(*deps_.roles, c, project, user_id, deps_.root_user);
}

// The id goes along to the count so that a component keeping its own name does not collide with
// itself. Replace passes with_field as false, and its errors then carry an empty field.
void Components::CheckName(const ctx::Context& c, const std::string& project, const std::string& id,
                           const std::string& name, bool with_field) const {
  const std::string field = with_field ? "name" : "";
  if (Blank(name)) throw errors::NewResponseWithField(400, field, 120010002, json::object(), "");
  if (deps_.store->CountName(c, project, id, name) > 0) {
    throw errors::NewResponseWithField(400, field, 120010003, json::object(), "名称[%s]已被占用", name);
  }
}

void Components::RequireOwner(const ctx::Context& c, const std::string& project, const std::string& user_id,
                              const entity::Row& stored, const json::object& doc) const {
  // A row without an id stands for a component that does not exist. The role lookup is handed over
  // as a callable, to be run if the decision needs it.
  frame::RequireOwnObject(user_id, !stored.Text("id").empty(), stored.Text("user"), NamedOwner(doc),
                        [&] { return Unrestricted(c, project, user_id); });
}

std::string Components::Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                               json::object doc) const {
  std::string id = TextOf(doc, "id");
  if (id.empty()) id = crypto::NewObjectID();
  doc["id"] = id;
  CheckName(c, project, id, TextOf(doc, "name"), true);
  // Overwrites whatever owner the document names, so a component is always created as the caller's
  // own.
  doc["user"] = json::object{{"id", user_id}};
  deps_.store->Create(c, project, Kind().ToEntity(doc));
  return id;
}

void Components::Update(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const std::string& id, json::object doc) const {
  RequireOwner(c, project, user_id, deps_.store->Get(c, project, id), doc);
  // The id of the path wins over one in the body, so the row written is the row whose owner was
  // checked.
  doc["id"] = id;
  // An absent or empty name skips the check, but "  " is not empty and is refused as blank.
  if (const std::string name = TextOf(doc, "name"); !name.empty()) CheckName(c, project, id, name, true);
  deps_.store->Update(c, project, Kind().ToEntity(doc));
}

void Components::Replace(const ctx::Context& c, const std::string& project, const std::string& user_id,
                         const std::string& id, json::object doc) const {
  RequireOwner(c, project, user_id, deps_.store->Get(c, project, id), doc);
  doc["id"] = id;
  if (const std::string name = TextOf(doc, "name"); !name.empty()) CheckName(c, project, id, name, false);
  deps_.store->Replace(c, project, Kind().ToEntity(doc));
}

json::object Components::Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             const std::string& id) const {
  db::QueryOption q;
  q.filter = json::object{{"id", id}, {"user", user_id}};
  store::Page page = deps_.store->Query(c, project, std::move(q));
  // No match gives an empty document, not an error.
  if (page.rows.empty()) return {};
  return Kind().FromEntity(page.rows.front());
}

Page Components::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       db::QueryOption option) const {
  // Replaces just the top-level key. A nested {"$or":[{"user":"bob"}]} stays and must hold
  // together with the caller's id, so it matches nothing for ann.
  option.filter["user"] = user_id;
  store::Page rows = deps_.store->Query(c, project, std::move(option));
  Page out;
  out.count = rows.count;
  out.docs.reserve(rows.rows.size());
  for (const auto& row : rows.rows) out.docs.push_back(Kind().FromEntity(row));
  return out;
}

void Components::Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const std::string& id) const {
  const entity::Row stored = deps_.store->Get(c, project, id);
  // Tested before ownership, so an unknown id is reported as not found whoever asks.
  if (stored.Text("id").empty()) throw errors::ErrNotFound;
  RequireOwner(c, project, user_id, stored, {});
  deps_.store->Delete(c, project, id);
}

}  // namespace component::logic
