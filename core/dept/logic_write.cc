// Department writes: rights first, then the checks of id, name and place, one
// transaction, the cache drops.
#include <algorithm>

#include "core/dept/errors.h"
#include "core/dept/logic_impl.h"
#include "core/dept/store.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace dept::logic {

namespace {

const entity::Schema& Kind() { return entity::DeptSchemaNoStruct(); }

// A missing key, a null and a value of another type all come back as empty text, so callers cannot
// tell them apart. An "id" of 5, for example, counts as no id in Create.
std::string TextAt(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The parent a document names: the text "id" of its "parent" document; empty otherwise.
std::string ParentOf(const json::object& doc) {
  const json::value* parent = doc.if_contains("parent");
  if (!parent || !parent->is_object()) return {};
  return TextAt(parent->get_object(), "id");
}

[[noreturn]] void FailLoop() { throw errors::New400Response(codes::kLoop, "父子部门循环错误"); }

}  // namespace

Depts::Depts(Deps deps) : deps_(std::move(deps)) {}

// The configured root is matched first and needs no store lookup. An empty root_user matches
// nobody, so a caller without an id cannot pass as root.
bool Depts::Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return (!deps_.root_user.empty() && user_id == deps_.root_user) || deps_.store->IsAdmin(c, project, user_id);
}

// A service request passes on its type alone, even without a user id. For other callers a blank
// user id is refused before the store is asked.
void Depts::RequireWriter(const ctx::Context& c, const std::string& project, const Caller& caller) const {
  if (caller.request_type == "service") return;
  if (caller.user_id.empty() || !Unrestricted(c, project, caller.user_id)) throw errors::ErrNoPerm;
}

// Refuses a parent that is the department itself or lies below it. With a -> b -> c, moving a
// under c fails because the subtree of a holds c. An empty parent is no move and passes.
void Depts::CheckPlace(const ctx::Context& c, const std::string& project, const std::string& id,
                       const std::string& parent) const {
  if (parent.empty()) return;
  if (parent == id) FailLoop();
  const std::vector<std::string> below = deps_.store->Subtree(c, project, id);
  if (std::find(below.begin(), below.end(), parent) != below.end()) FailLoop();
}

// The document is both input and output: a generated id is written into it and also returned. All
// checks and the building of the links come before the single store write, so a refusal stores
// nothing.
std::string Depts::Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                          json::object* doc) {
  RequireWriter(c, project, caller);
  if (TextAt(*doc, "id").empty()) (*doc)["id"] = crypto::NewObjectID();
  const std::string id = TextAt(*doc, "id");
  deps_.store->CheckID(c, project, id, "");
  deps_.store->CheckName(c, project, id, TextAt(*doc, "name"));
  if (ParentOf(*doc) == id) FailLoop();
  std::vector<entity::Row> links;
  std::vector<std::string> members;
  if (const json::value* users = doc->if_contains("users"); users && users->is_array()) {
    for (const auto& u : users->get_array()) {
      const std::string uid = u.is_object() ? TextAt(u.get_object(), "id") : std::string();
      // One member without a text id fails the whole creation; members are not skipped one by one.
      if (uid.empty()) throw errors::New400Response(errors::codes::kBlankUserID, "用户id为空");
      entity::Row link = entity::UserDept().NewRow();
      link.Set("userId", uid);
      link.Set("departmentId", id);
      link.Set("tableId", std::string());
      links.push_back(std::move(link));
      members.push_back(uid);
    }
  }
  deps_.store->CreateWrap(c, project, Kind().ToEntity(*doc), links);
  deps_.store->DropCached(c, project, {id});
  return id;
}

void Depts::Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                   json::object doc) {
  Write(c, project, caller, id, std::move(doc), false);
}

// The new row is built from the document alone, so a field left out is not kept: without "parent"
// the department becomes top-level.
void Depts::Replace(const ctx::Context& c, const std::string& project, const Caller& caller,
                    const std::string& id, json::object doc) {
  Write(c, project, caller, id, std::move(doc), true);
}

// Place and name are checked before existence, so an unknown id with a taken name answers name
// taken, not not found.
void Depts::Write(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                  json::object doc, bool replace) {
  RequireWriter(c, project, caller);
  // The id argument wins over an id in the document, so this path cannot renumber a department;
  // that is the work of Change.
  doc["id"] = id;
  CheckPlace(c, project, id, ParentOf(doc));
  if (const std::string name = TextAt(doc, "name"); !name.empty()) deps_.store->CheckName(c, project, id, name);
  const entity::Row stored = deps_.store->Get(c, project, id);
  if (stored.Text("id").empty()) throw errors::ErrNotFound;
  const json::value* users = doc.if_contains("users");
  errors::Recoded(errors::codes::kBlankUserID, errors::codes::kWriteFailed, [&] {
    if (replace) {
      entity::Row row = Kind().ToEntity(doc);
      // The creation time comes from the stored row, or a replace would lose it or take the
      // caller's value.
      row.Set("createTime", stored.Get("createTime"));
      deps_.store->ReplaceWrap(c, project, id, row, users);
    } else {
      doc.erase("createTime");
      deps_.store->UpdateWrap(c, project, id, Kind().ToEntity(doc), users);
    }
  });
  deps_.store->DropCached(c, project, {id});
}

void Depts::Change(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                   const json::object& change) {
  RequireWriter(c, project, caller);
  const json::value* new_id = change.if_contains("id");
  if (!new_id || new_id->is_null() || (new_id->is_string() && new_id->get_string().empty())) {
    throw errors::New400Response(errors::codes::kWriteFailed, "");
  }
  if (!new_id->is_string()) throw errors::New400Response(codes::kNewIDNotText, "传入的新部门编号不是字符串");
  const std::string to(new_id->get_string());
  const entity::Row stored = deps_.store->Get(c, project, id);
  if (stored.Text("id").empty()) throw errors::ErrNotFound;
  // The error passes on with its code and text, but without the field name CheckID attached.
  try {
    deps_.store->CheckID(c, project, to, id);
  } catch (const errors::ResponseError& e) {
    auto f = e.fields();
    f.field.clear();
    throw errors::ResponseError(std::move(f));
  }
  // An unchanged id ends here, after the rights and existence checks, with no write and no cache
  // drop.
  if (to == id) return;
  std::vector<std::string> rewritten{id, to};
  // The subtree has to be read before ChangeWrap, while the children still name the old id.
  // Renaming b to b2 above c drops b, b2 and c. Subtree includes the department itself, hence the
  // comparison.
  for (const auto& child : deps_.store->Subtree(c, project, id)) {
    if (child != id) rewritten.push_back(child);
  }
  deps_.store->ChangeWrap(c, project, id, to);
  deps_.store->DropCached(c, project, rewritten);
}

void Depts::Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                   const std::string& heir) {
  RequireWriter(c, project, caller);
  const entity::Row stored = deps_.store->Get(c, project, id);
  if (stored.Text("id").empty()) throw errors::ErrNotFound;
  // Read before the delete, since it serves both the heir check and the cache drop after it. It
  // includes the department itself, so naming that as its own heir is refused too.
  const std::vector<std::string> below = deps_.store->Subtree(c, project, id);
  if (!heir.empty() && std::find(below.begin(), below.end(), heir) != below.end()) FailLoop();
  deps_.store->DeleteWrap(c, project, id, heir);
  // The children's entries name the deleted parent: they go as well.
  deps_.store->DropCached(c, project, below);
}

}  // namespace dept::logic
