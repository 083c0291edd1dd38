// Role writes: rights first, then the stored role, the name, the members, one
// transaction, the cache drops and the change log.
#include <set>

#include "core/oplog/face/writer.h"
#include "core/role/errors.h"
#include "core/role/logic_impl.h"
#include "core/role/store.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace role::logic {

namespace {

// A missing key and a value of another kind both read as "", so callers need a single test for
// empty. {"id": 7} therefore counts as a document without an id.
std::string TextAt(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The ids of the document's listed members; a member without one is 400/120060001.
std::vector<std::string> MemberIds(const json::object& doc) {
  std::vector<std::string> out;
  const json::value* users = doc.if_contains("users");
  // A missing list, or a value that is not a list, gives no members instead of an error.
  // ChangeLinks makes its own array check because it has to tell "not given" from "given but
  // empty".
  if (!users || !users->is_array()) return out;
  for (const auto& u : users->get_array()) {
    // An element that is not an object leaves id null and so ends in the same error as a blank id.
    const json::value* id = u.is_object() ? u.get_object().if_contains("id") : nullptr;
    if (!id || !id->is_string() || id->get_string().empty()) {
      throw errors::NewResponseWithField(400, "user", errors::codes::kBlankUserID, json::object(), "用户id为空");
    }
    out.emplace_back(id->get_string());
  }
  return out;
}

// The ids are carried beside the row's own fields. Elements that are not text are skipped, and a
// role without the list has no members.
std::vector<std::string> StoredMembers(const entity::Row& role) {
  std::vector<std::string> out;
  if (const json::value* ids = role.carried.if_contains("userIds"); ids && ids->is_array()) {
    for (const auto& id : ids->get_array()) {
      if (id.is_string()) out.emplace_back(id.get_string());
    }
  }
  return out;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

Roles::Roles(Deps deps) : deps_(std::move(deps)) {}

// The test for an empty root_user keeps an unset root from matching an empty user id. Root is
// settled by the comparison; another user costs a store read.
bool Roles::Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return (!deps_.root_user.empty() && user_id == deps_.root_user) || deps_.store->IsAdmin(c, project, user_id);
}

void Roles::RequireWriter(const ctx::Context& c, const std::string& project, const Caller& caller) const {
  // A service call passes on its request type, even with an empty user id.
  if (caller.request_type == "service") return;
  // An empty user id is refused before the store is asked.
  if (caller.user_id.empty() || !Unrestricted(c, project, caller.user_id)) throw errors::ErrNoPerm;
}

// Gate shared by ChangeLinks and Delete. Protection goes by the stored name, so a name sent in the
// request has no say. protected_code is both the code of the error and the choice between its two
// texts.
entity::Row Roles::StoredForChange(const ctx::Context& c, const std::string& project, const std::string& id,
                                   int64_t protected_code) const {
  entity::Row stored = deps_.store->Get(c, project, id);
  // The store answers an unknown id with a row whose id is empty, not with an error.
  if (stored.Text("id").empty()) throw errors::ErrNotFound;
  if (stored.Text("name") == store::kSuperAdminRoleName) {
    throw errors::New400Response(protected_code, protected_code == codes::kRootRoleChange ? "不允许修改超级管理员角色"
                                                                              : "不允许删除超级管理员角色");
  }
  return stored;
}

std::string Roles::Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                          json::object* doc) {
  RequireWriter(c, project, caller);
  // The caller's own document is completed in place: it gets the new id here and "disabled"
  // further down. An id that is not text is replaced as well, since TextAt reads it as "".
  if (TextAt(*doc, "id").empty()) (*doc)["id"] = crypto::NewObjectID();
  const std::string id = TextAt(*doc, "id");
  deps_.store->CheckName(c, project, id, TextAt(*doc, "name"));
  // Runs ahead of any write and outside a recoding, so a blank member id reaches the caller as
  // 120060001, unlike in ChangeLinks.
  const std::vector<std::string> members = MemberIds(*doc);
  // Links that exist already (left by a role of this id deleted in between) are not added again.
  std::set<std::string, std::less<>> linked;
  // If the query throws, the create goes on with linked empty, and each listed member gets a link
  // row.
  try {
    for (const auto& l : deps_.store->QueryRoleUserByRole(c, project, {id})) linked.insert(l.Text("userId"));
  } catch (const std::exception&) {
  }
  std::vector<entity::Row> links;
  for (const auto& user : members) {
    if (linked.contains(user)) continue;
    entity::Row link = entity::UserRole().NewRow();
    link.Set("userId", user);
    link.Set("roleId", id);
    links.push_back(std::move(link));
  }
  // Tests for the key, not its value, so a "disabled" sent by the caller stands. It is set before
  // ToEntity so that the stored row and the logged document agree.
  if (!doc->contains("disabled")) (*doc)["disabled"] = false;
  const entity::Row row = entity::RoleSchema().ToEntity(*doc);
  deps_.store->CreateWrap(c, project, row, links);
  deps_.store->DropCached(c, project, id, members);
  // An empty object, not null: WriteLog takes a null old content for a deletion.
  const json::value empty = json::object();
  WriteLog(c, project, caller, "角色增加", id, *doc, &empty);
  return id;
}

void Roles::Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                   json::object doc) {
  ChangeLinks(c, project, caller, id, std::move(doc), false);
}

void Roles::Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                    json::object doc) {
  ChangeLinks(c, project, caller, id, std::move(doc), true);
}

// Common path of Update and Replace. An exception from any step up to the write leaves the
// function before caches are dropped or a log is written.
void Roles::ChangeLinks(const ctx::Context& c, const std::string& project, const Caller& caller,
                        const std::string& id, json::object doc, bool replace) {
  RequireWriter(c, project, caller);
  const entity::Row stored = StoredForChange(c, project, id, codes::kRootRoleChange);
  // The id argument wins over an id inside the document. doc is this function's own copy, so the
  // caller's document stays as it was.
  doc["id"] = id;
  if (const std::string name = TextAt(doc, "name"); !name.empty()) deps_.store->CheckName(c, project, id, name);
  const std::vector<std::string> before = StoredMembers(stored);
  const json::value* users = doc.if_contains("users");
  std::vector<std::string> after = before;
  // A member without id found inside the transaction: the write failed as a whole.
  errors::Recoded(errors::codes::kBlankUserID, errors::codes::kWriteFailed, [&] {
    // MemberIds has to run inside this lambda for its error to be recoded: the blank id that
    // Create answers with 120060001 comes back here as 120020016. Without a list, after stays
    // equal to before.
    if (users && users->is_array()) after = MemberIds(doc);
    if (replace) {
      entity::Row row = entity::RoleSchema().ToEntity(doc);
      // The row is built from the request alone, so the stored creation time is put back over
      // whatever the request held.
      row.Set("createTime", stored.Get("createTime"));
      deps_.store->ReplaceWrap(c, project, id, row, users);
    } else {
      doc.erase("createTime");
      deps_.store->UpdateWrap(c, project, id, entity::RoleSchema().ToEntity(doc), users);
    }
  });
  // Removed members are as stale as added ones. With bob and cat before and dan after, all three
  // are dropped.
  deps_.store->DropCached(c, project, id, Joined(before, after));
  // The role as it was before this change is the entry's old content.
  const json::value old = entity::RoleSchema().FromEntity(stored);
  WriteLog(c, project, caller, "角色修改", id, doc, &old);
}

void Roles::Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id) {
  RequireWriter(c, project, caller);
  // Read before DeleteWrap, because the members and the logged content cannot be fetched once the
  // role is gone.
  const entity::Row stored = StoredForChange(c, project, id, codes::kRootRoleDelete);
  deps_.store->DeleteWrap(c, project, id);
  deps_.store->DropCached(c, project, id, StoredMembers(stored));
  WriteLog(c, project, caller, "角色删除", id, entity::RoleSchema().FromEntity(stored), nullptr);
}

void Roles::Update(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                   const std::string& request_type, const std::string& role_id, const std::string& acting_user,
                   const json::object& doc) {
  // Packs the loose arguments into a Caller, whose order differs: user, address, request type. The
  // acting user then passes the same rights check as elsewhere.
  Update(c, project, Caller{acting_user, remote_addr, request_type}, role_id, doc);
}

void Roles::WriteLog(const ctx::Context& c, const std::string& project, const Caller& caller,
                     const std::string& type, const std::string& id, const json::value& data,
                     const json::value* old) const {
  // Calls between services are not logged.
  if (caller.request_type == "service" || !deps_.log) return;
  // Whether old is null decides the announcement: Create and ChangeLinks pass a value and announce
  // a change, Delete passes null.
  oplog::logic::Entry e;
  e.announce = old ? oplog::logic::Entry::Announce::kChange : oplog::logic::Entry::Announce::kDeletion;
  e.remote_addr = caller.remote_addr;
  e.user_id = caller.user_id;
  e.message = e.type = type;
  e.relation = "role";
  e.related_id = id;
  // The entry points at the arguments instead of copying them, so they hold just for the duration
  // of this Write call.
  e.data = &data;
  e.old_data = old;
  e.handle_type = "role";
  // The action is derived from the type text, and a text that matches neither comparison becomes
  // "delete". A new kind of entry needs its own branch here.
  e.handle_action = type == "角色增加" ? "add" : type == "角色修改" ? "edit" : "delete";
  deps_.log->Write(c, project, e);
}

}  // namespace role::logic
