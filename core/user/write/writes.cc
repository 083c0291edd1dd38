// Creation and deletion of users and the own-password change.
#include "core/user/write/writes.h"

#include <algorithm>

#include "core/frame/ports/login_verifier.h"
#include "core/record/reads.h"
#include "core/user/errors.h"
#include "core/user/logic_support.h"
#include "core/user/read/rights.h"
#include "core/user/store.h"
#include "core/user/write/change_log.h"
#include "core/user/write/rules.h"
#include "lib/crypto/password.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/redis/client.h"
#include "lib/util/time_text.h"

namespace user::logic {

namespace {

// Takes a user from request document to stored rows and out again. Create fills defaults into the
// document, turns its roles and departments into link rows, stores user and links in one call, and
// then extends the member lists kept on the department-type records. Delete either marks the user
// as awaiting approval or goes through RemoveUser, which clears those member lists before the
// rows. ChangeOwnPassword touches the caller's own row alone. Refusals are thrown, and LinkFailure
// raises the ones in Create that name a password, role or department field.
void LinkFailure(int64_t code, std::string field, std::string message) {
  throw errors::NewResponseWithField(400, std::move(field), code, json::object(), "%s", message);
}

}  // namespace

// Only references are kept, so all five objects must outlive this one.
Writes::Writes(const Settings& settings, const Deps& deps, const Rights& rights, const Rules& rules,
               const ChangeLog& log)
    : settings_(settings), deps_(deps), rights_(rights), rules_(rules), log_(log) {}

// Works on its own copy of the document, so the defaults filled in below do not reach the caller's
// object. Returns the new id, except when the user must be approved first: that case ends in a
// throw although the user has been stored.
std::string Writes::Create(const ctx::Context& c, const std::string& project, const Caller& caller, json::object doc) {
  auto& store = *deps_.store;
  rights_.CheckWriteRights(c, project, caller, "", doc);
  const bool service = caller.request_type == "service";
  const bool app = json::TextAt(doc, "type") == "app";
  if (json::TextAt(doc, "id") == entity::kBuiltinAppId) {
    throw errors::New400Response(codes::kDefaultAppChange, "不允许修改默认第三方应用");
  }
  // An application acts for the service only when the root user made it.
  doc.erase("appCreator");
  // Set after the erase above, so a creator sent in the request is dropped and an application
  // records the calling user instead.
  if (app) doc["appCreator"] = caller.user_id;
  if (app && json::TextAt(doc, "name").empty()) doc["name"] = crypto::NewUUID();
  if (app && json::TextAt(doc, "password").empty()) doc["password"] = crypto::NewUUID();
  // The id has to be settled before the name check, the link rows and the custom values, which all
  // use it.
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  const std::string id = json::TextAt(doc, "id");
  try {
    store.CheckName(c, project, id, json::TextAt(doc, "name"));
  } catch (const errors::ResponseError& e) {
    // Rethrown with the field set to "name", so the response points at the input that caused it;
    // the other error fields stay as CheckName set them.
    auto f = e.fields();
    f.field = "name";
    throw errors::ResponseError(std::move(f));
  }
  if (!doc.contains("disabled")) doc["disabled"] = false;
  // The approval fields come only from the workflow, never from the request.
  for (const char* key : {"examineType", "examineStatus", "examineFinal", "examineObj"}) doc.erase(key);
  const std::optional<json::object> expand = ReadUserExpand(c, *deps_.project_settings, project);
  // Approval applies when the project settings exist and ask for it; a service request skips it.
  const bool examine = !service && expand && IsTrue(*expand, "needExamine");
  if (examine) {
    doc["examineStatus"] = "examine";
    doc["examineType"] = "add";
    doc["examineFinal"] = "needExecute";
    doc["isFirstLogin"] = true;
  }
  if (!doc.contains("isFirstLogin")) doc["isFirstLogin"] = true;
  // A user awaiting approval gets no default status here; a status sent in the request is kept
  // either way.
  if (!doc.contains("status") && !examine) doc["status"] = "active";
  const std::string password = json::TextAt(doc, "password");
  // An application without a password was given a generated one above, so this refuses other users
  // who sent none.
  if (password.empty()) {
    throw errors::NewResponseWithField(400, "password", codes::kBlankPassword, json::object(), "传入参数中password字段为空");
  }
  if (!app) {
    if (password.size() < 4) LinkFailure(400, "password", "密码长度小于4");
    // A deadline is set only when hasPwdExpire is true and pwdExpire is a non-zero number. With
    // true and 90, PasswordDeadline gets 90; with 0, 0.0 or the text "90", no deadline is set
    // here.
    if (const json::value* cfg = doc.if_contains("pwdExpireConfig"); cfg && cfg->is_object()) {
      const json::value* days = cfg->get_object().if_contains("pwdExpire");
      if (IsTrue(cfg->get_object(), "hasPwdExpire") && days && days->is_number() &&
          !(days->is_int64() && days->get_int64() == 0) && !(days->is_double() && days->get_double() == 0)) {
        doc["pwdTimeouttime"] = PasswordDeadline(*days);
      }
    }
  }
  rules_.BindPhoneIds(c, project, doc, json::object());
  if (!doc.contains("isSuper")) doc["isSuper"] = false;
  SetValidityEnd(doc, LocalNow());
  if (expand) rules_.ApplyCustom(c, project, *expand, doc, json::object(), id);

  // Link rows.
  std::vector<entity::Row> role_links, dept_links;
  // Both reads are optional: if one throws, its list stays empty and the requested links all count
  // as new.
  std::vector<entity::Row> existing_roles, existing_depts;
  try {
    existing_roles = store.QueryRoleAndUserAll(c, project);
  } catch (const std::exception&) {
  }
  try {
    existing_depts = store.QueryUserAndDeptAll(c, project);
  } catch (const std::exception&) {
  }
  // True when a stored row already links this user to the given role or department. An empty table
  // name skips the tableId comparison, which is how the role rows are checked.
  const auto linked = [](const std::vector<entity::Row>& rows, std::string_view column, const std::string& user,
                         const std::string& other, std::string_view table) {
    return std::any_of(rows.begin(), rows.end(), [&](const entity::Row& r) {
      return r.Text("userId") == user && r.Text(column) == other && (table.empty() || r.Text("tableId") == table);
    });
  };
  if (const json::value* roles = doc.if_contains("roles"); roles && roles->is_array()) {
    for (const auto& r : roles->get_array()) {
      const std::string rid = r.is_object() ? json::TextAt(r.get_object(), "id") : std::string();
      if (rid.empty()) LinkFailure(codes::kBlankRoleID, "role", "角色id为空");
      if (!linked(existing_roles, "roleId", id, rid, "")) role_links.push_back(RoleLink(id, rid));
    }
  }
  // Remembers that a non-empty department array was handled here, so the loop over the
  // department-type tables does not add the same links again. An empty array, or a value that is
  // no array, leaves it false and goes through that loop.
  bool dept_list_given = false;
  if (const json::value* depts = doc.if_contains("department"); depts && depts->is_array()) {
    dept_list_given = !depts->get_array().empty();
    for (const auto& d : depts->get_array()) {
      const std::string did = d.is_object() ? json::TextAt(d.get_object(), "id") : std::string();
      if (did.empty()) LinkFailure(codes::kBlankDeptID, "department", "部门id为空");
      if (!linked(existing_depts, "departmentId", id, did, "department")) {
        dept_links.push_back(DeptLink(id, did, "department"));
      }
    }
  }
  // The id of a department-type table is also the name of the document field holding its links.
  // For a table "region" whose field lists "r1" and "r2", two links with tableId "region" are
  // added. Items that are not strings are passed over, while an empty string refuses the whole
  // creation.
  for (const auto& table : store.dept_tables().GetDeptTypeTable(c, project)) {
    const std::string tid = json::TextAt(table, "id");
    if (tid == "department" && dept_list_given) continue;
    const json::value* v = doc.if_contains(tid);
    if (!v) continue;
    for (const auto& item : FormatedList(*v)) {
      if (!item.is_string()) continue;
      if (item.get_string().empty()) {
        throw errors::New400Response(codes::kBlankDeptModelID, "部门类型表(%s)id为空", tid);
      }
      dept_links.push_back(DeptLink(id, std::string(item.get_string()), tid));
    }
  }

  entity::Row row = entity::UserSchemaNoStruct().ToEntity(doc);
  // Replaces the password copied from the document, so it must follow the conversion and precede
  // the write. Applications and other users have different stored forms.
  row.Set("password", app ? rules_.AppSecret(password) : crypto::StoredPassword(password, settings_.password_cost));
  store.writes().CreateWrap(c, project, &row, role_links, dept_links);
  // Uses the link rows just stored, so links skipped above as already existing cause no list edit
  // here.
  AddToMemberLists(c, project, id, dept_links);
  // By now the row, its links and the member lists are written. The exception only tells the
  // caller that approval is pending; it also means no log entry is made and no id is returned.
  if (examine) {
    throw errors::NewResponseWithField(400, "examineFlag", codes::kAwaitingReview, json::object(),
                                       "提交审核成功，请耐心等待审核结果");
  }
  if (!service && !app) {
    // A new user has no earlier content, so the log gets an empty object as the old side.
    const json::object empty;
    const json::value old(empty);
    log_.WriteUserLog(c, project, caller, "用户增加", "用户增加", id, doc, &old);
  }
  return id;
}

// Groups the links by table and makes one EditMemberLists call for each table that has any. Links
// to d1 and d2 in "department" and r1 in "region" give one call with d1 and d2 and another with
// r1.
void Writes::AddToMemberLists(const ctx::Context& c, const std::string& project, const std::string& user_id,
                              const std::vector<entity::Row>& dept_links) {
  if (dept_links.empty()) return;
  for (const auto& t : deps_.store->dept_tables().GetDeptTypeTable(c, project)) {
    const std::string table = json::TextAt(t, "id");
    std::vector<std::string> ids;
    for (const auto& l : dept_links) {
      if (l.Text("tableId") == table) ids.push_back(l.Text("departmentId"));
    }
    if (!ids.empty()) rules_.EditMemberLists(c, project, table, ids, user_id, true);
  }
}

// Reads only the records the user is linked to, and writes the shortened lists through the given
// transaction. With users ["u1","u2"], removing u1 writes ["u2"].
void Writes::RemoveFromMemberLists(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                                   const std::string& user_id) {
  const auto links = deps_.store->QueryUserDept(c, project, {user_id});
  std::vector<std::string> dept_types;
  for (const auto& t : deps_.store->dept_tables().GetDeptTypeTable(c, project)) dept_types.push_back(json::TextAt(t, "id"));
  for (const auto& table : dept_types) {
    std::vector<std::string> ids;
    for (const auto& l : links) {
      if (l.Text("tableId") == table) ids.push_back(l.Text("departmentId"));
    }
    if (ids.empty()) continue;
    for (const auto& r : deps_.store->dept_tables().ReadRecords(c, project, table, ids, {{"id", 1}, {"users", 1}})) {
      // The member list is stored as JSON text; blank text or a value that is no array is left
      // untouched.
      const std::string users = json::TextAt(r, "users");
      if (users.empty()) continue;
      json::value list = json::Parse(users);
      if (!list.is_array()) continue;
      json::array kept;
      for (const auto& v : list.get_array()) {
        if (!(v.is_string() && v.get_string() == user_id)) kept.push_back(v);
      }
      // An equal size means the user was not in the list, so the record needs no write.
      if (kept.size() == list.get_array().size()) continue;
      record::store::SetMembersByTx(c, tx, project, table, json::TextAt(r, "id"), kept);
    }
  }
}

void Writes::RemoveUser(const ctx::Context& c, const std::string& project, const std::string& id) {
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    deps_.store->client().Transaction([&](db::SimpleClient& tx) {
      // Member lists first: they are found through the links deleted below.
      RemoveFromMemberLists(c, tx, project, id);
      store::UserWrites::RemoveByTx(c, tx, project, id);
    });
  });
}

// All refusals come before the first write. With approval required, the row stays and only its
// approval columns change; otherwise the user is removed at once.
void Writes::Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id) {
  auto& store = *deps_.store;
  if (caller.request_type != "service" && !rights_.IsAdmin(c, project, caller.user_id)) throw errors::ErrNoPerm;
  const entity::Row stored = store.Get(c, project, id);
  const std::string stored_id = stored.Text("id");
  if (stored_id == "defaultApp") throw errors::New400Response(codes::kDefaultAppDelete, "不允许删除默认第三方应用");
  // The blank check keeps an empty stored id from matching an unset root user.
  if (!stored_id.empty() && stored_id == settings_.root_user) {
    throw errors::New400Response(codes::kRootDelete, "不允许删除超级管理员");
  }
  const bool service = caller.request_type == "service";
  if (!service && IsTrue(rules_.UserExpand(c, project), "needExamine")) {
    // The examineType is not compared, so a user still waiting for approval from Create is refused
    // here as well.
    if (stored.Text("examineFinal") == "needExecute" && stored.Text("examineStatus") == "examine") {
      throw errors::New400Response(codes::kDeleteUnderReview, "该用户删除正在审核中");
    }
    entity::Row set;
    set.Set("examineStatus", std::string("examine"));
    set.Set("examineType", std::string("delete"));
    set.Set("examineFinal", std::string("needExecute"));
    store.writes().SetColumns(c, project, id, set);
    rules_.DropCache(c, project, id);
    return;
  }
  RemoveUser(c, project, id);
  // The row is gone by now, so the log entry is built from the copy read before the removal.
  if (!service && stored.Text("type") != "app") {
    log_.WriteUserLog(c, project, caller, "用户删除", "用户删除", id,
                 entity::UserSchemaNoStruct().Encode(entity::UserSchemaNoStruct().FromEntity(stored)), nullptr);
  }
  // Dropped after the removal; dropped earlier, the cache could be filled again from the row while
  // it still existed.
  rules_.DropCache(c, project, id);
  rules_.DropLogin(project, id);
}

// Has two modes. A non-empty "password" is only checked: the call returns if it matches, throws if
// not, and ignores any new password sent along. Otherwise "old_password" must match before
// "new_password" is stored.
void Writes::ChangeOwnPassword(const ctx::Context& c, const std::string& project, const Caller& caller,
                               const json::object& doc, const frame::ports::LoginVerifier* counted,
                               const std::vector<std::string>& access_path) {
  auto& store = *deps_.store;
  const entity::Row stored = store.Get(c, project, caller.user_id);
  const std::string current = stored.Text("password");
  // With a verifier, the check goes through it together with the access path and remote address;
  // without one, the typed text is compared directly with the stored value.
  const auto matches = [&](const std::string& typed) {
    if (counted) return counted->CheckPassword(c, project, stored, access_path, typed, caller.remote_addr);
    return crypto::VerifyPassword(current, typed);
  };
  const std::string typed = json::TextAt(doc, "password");
  if (!typed.empty()) {
    if (current.empty()) throw std::runtime_error("用户信息中密码字段不存在或类型错误");
    if (matches(typed)) return;
    ThrowWrongOldPassword();
  }
  const std::string old_password = json::TextAt(doc, "old_password"), new_password = json::TextAt(doc, "new_password");
  if (old_password.empty()) throw std::runtime_error("传入参数中旧密码字段不存在或类型错误");
  if (new_password.empty()) throw std::runtime_error("传入参数中新密码字段不存在或类型错误");
  if (!matches(old_password)) ThrowWrongOldPassword();
  entity::Row set;
  set.Set("password", crypto::HashPassword(new_password, settings_.password_cost));
  store.writes().SetColumns(c, project, caller.user_id, set);
  const json::object empty;
  // Both sides of the log entry are empty, so it records that the password changed without
  // carrying either value.
  const json::value none(empty);
  log_.WriteUserLog(c, project, caller, "密码修改", "密码修改", caller.user_id, none, &none);
  // Comes after the write, so a change that fails leaves the existing logins alone.
  rules_.DropLogin(project, caller.user_id);
}

}  // namespace user::logic
