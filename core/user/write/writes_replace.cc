// The replacement of a user as a whole, with its role and department links.
#include "core/dept/reads.h"
#include "core/role/reads.h"
#include "core/user/errors.h"
#include "core/user/logic_support.h"
#include "core/user/read/rights.h"
#include "core/user/store.h"
#include "core/user/write/change_log.h"
#include "core/user/write/rules.h"
#include "core/user/write/writes.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/util/time_text.h"

namespace user::logic {

// Builds a complete new row from the request document and the stored user, then writes it with its
// links in one transaction. Fields the caller may not decide, such as the type or the creator of
// an application, are taken from the stored row, and a missing password is carried over.
// Everything needed from the old state is read before the transaction, because the write replaces
// it. Cache, logins and member lists follow once the write has succeeded.
void Writes::Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                     json::object doc) {
  CheckChange(c, project, caller, id, doc);
  auto& store = *deps_.store;
  const bool service = caller.request_type == "service";
  entity::UserSchemaNoStruct().ToEntity(doc);  // the document must convert before anything is written
  doc["id"] = id;
  // Decided on the document as sent, before stored values such as the password are filled in
  // below.
  const bool ends_sessions = EndsSessions(doc);
  if (const std::string name = json::TextAt(doc, "name"); !name.empty()) {
    try {
      store.CheckName(c, project, id, name);
    } catch (const errors::ResponseError& e) {
      auto f = e.fields();
      f.field = "name";
      throw errors::ResponseError(std::move(f));
    }
  }
  const entity::Row stored = store.Get(c, project, id);
  const json::object stored_doc = entity::UserSchemaNoStruct().FromEntity(stored);
  // The stored type wins over the one sent; the document's counts only when the stored one is
  // blank.
  if (!stored.Text("type").empty()) doc["type"] = stored.Text("type");
  const std::string type = json::TextAt(doc, "type");
  if (!service) {
    // The approval state is the workflow's: a replacement keeps the stored one.
    for (const char* key : {"examineType", "examineStatus", "examineFinal", "examineObj"}) {
      if (const json::value* v = stored_doc.if_contains(key)) {
        doc[key] = *v;
      } else {
        doc.erase(key);
      }
    }
  }

  // A non-empty "password2" takes precedence over "password" and may also bring a new history and
  // deadline. A plain "password" is only converted to the stored form for the user's type.
  if (!json::TextAt(doc, "password2").empty()) {
    const Rules::PasswordChange changed = rules_.ChangePassword(c, project, caller, id, stored, doc, false);
    doc["password"] = changed.stored;
    if (changed.history) doc["oldPwdList"] = json::Parse(*changed.history);
    if (changed.deadline) doc["pwdTimeouttime"] = *changed.deadline;
  } else if (const std::string p = json::TextAt(doc, "password"); !p.empty()) {
    doc["password"] = rules_.StoredSecret(type, p);
  }
  // A document without them keeps the stored password, its history and its deadline.
  for (const char* key : {"password", "oldPwdList", "pwdTimeouttime"}) {
    const json::value* given = doc.if_contains(key);
    // Absent, null, "" and [] all count as not given. This must follow the conversion above, or a
    // stored password carried over would be converted a second time.
    const bool empty = !given || given->is_null() || (given->is_string() && given->get_string().empty()) ||
                       (given->is_array() && given->get_array().empty());
    const json::value* kept = stored_doc.if_contains(key);
    if (empty && kept) doc[key] = *kept;
  }
  // The flag is the root user's to set (his own row always holds it); another caller's
  // replacement keeps the stored one.
  const bool root = !caller.user_id.empty() && caller.user_id == settings_.root_user;
  // If root sends false for another user, the flag is cleared; if anyone else sends true for a
  // user stored with false, it stays false.
  doc["isSuper"] = id == settings_.root_user || (root ? IsTrue(doc, "isSuper") : IsTrue(stored_doc, "isSuper"));
  // Set once, at the creation.
  if (const std::string creator = stored.Text("appCreator"); !creator.empty()) {
    doc["appCreator"] = creator;
  } else {
    doc.erase("appCreator");
  }
  rules_.BindPhoneIds(c, project, doc, stored_doc);
  rules_.ApplyDates(doc, stored_doc, stored);
  Rules::DeptLinks links = rules_.DeriveDeptLinks(c, project, id, doc, true);
  rules_.DropCache(c, project, id);
  const std::optional<json::object> expand = ReadUserExpand(c, *deps_.project_settings, project);
  if (expand) rules_.ApplyCustom(c, project, *expand, doc, json::object(), id);
  // Read before the transaction replaces the links, since SyncMemberLists needs the previous ones.
  const std::vector<entity::Row> stored_links = store.QueryUserDept(c, project, {id});
  entity::Row row = entity::UserSchemaNoStruct().ToEntity(doc);
  // Restores the original creation time, which the document need not hold.
  row.Set("createTime", stored.Get("createTime"));
  const bool logged = !service && type != "app";
  json::object old;
  // The old content has to be read while the old row is still stored.
  if (logged) old = OldContent(c, project, id, expand);
  store.writes().RunWrap(c, project, &row, [&](db::SimpleClient& tx) {
    store::UserWrites::ReplaceByTx(c, tx, project, id, row);
    // Without a roles array the role links stay as they are; an empty array passes on an empty set
    // of links. A blank role id throws inside the transaction, after the row was replaced in it.
    if (const json::value* roles = doc.if_contains("roles"); roles && roles->is_array()) {
      std::vector<entity::Row> role_links;
      for (const auto& r : roles->get_array()) {
        const std::string rid = r.is_object() ? json::TextAt(r.get_object(), "id") : std::string();
        if (rid.empty()) throw errors::New400Response(codes::kBlankRoleID, "角色id为空");
        role_links.push_back(RoleLink(id, rid));
      }
      role::store::ReplaceUserLinksByTx(c, tx, project, id, role_links);
    }
    if (links.changed) dept::store::ReplaceUserLinksByTx(c, tx, project, id, links.links);
  });
  if (logged) {
    const json::value before(old);
    log_.WriteUserLog(c, project, caller, "用户修改", "用户修改", id, json::value(doc), &before);
  }
  // Dropped a second time, because a read between the first drop and the end of the write could
  // have cached the old row.
  rules_.DropCache(c, project, id);
  if (ends_sessions) rules_.DropLogin(project, id);
  if (links.changed) rules_.SyncMemberLists(c, project, id, links, stored_links);
}

}  // namespace user::logic
