// The partial update of a user, with the approval workflow that decides on pending
// requests.
#include "core/user/errors.h"
#include "core/user/logic_support.h"
#include "core/user/read/rights.h"
#include "core/user/store.h"
#include "core/user/write/change_log.h"
#include "core/user/write/rules.h"
#include "core/user/write/writes.h"
#include "lib/crypto/password.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/util/loose_values.h"

namespace user::logic {

namespace {

// The fields only the workflow writes; a request names the decision in "examineStatus".
constexpr const char* kApprovalKeys[] = {"examineType", "examineStatus", "examineFinal", "examineObj"};

// Writes only the listed columns of the one row and leaves the rest as stored. It does not touch
// the cache, which is why Decide calls it through a wrapper that does.
void WriteFields(const ctx::Context& c, store::User& users, const std::string& project, const std::string& id,
                 std::initializer_list<std::pair<const char*, entity::Value>> fields) {
  entity::Row set;
  for (const auto& [column, value] : fields) set.Set(column, value);
  users.writes().SetColumns(c, project, id, set);
}

// The stored snapshot of a submitted change, or an empty object.
json::object StoredSnapshot(const entity::Row& stored) {
  const std::string text = stored.Text("examineObj");
  if (text.empty()) return {};
  try {
    json::value v = json::Parse(text);
    return v.is_object() ? v.get_object() : json::object();
  } catch (const std::exception&) {
    return {};
  }
}

// Null members that name a column that may hold NULL: the columns a change clears.
json::object NullColumns(const json::object& d) {
  json::object out;
  const entity::TableDesc& table = entity::UserSchemaNoStruct().Table();
  for (const auto& [key, value] : d) {
    if (!value.is_null()) continue;
    const entity::Column* column = table.FindColumn(key);
    if (column && !column->not_null && key != "id") out[key] = nullptr;
  }
  return out;
}

// Throws a copy of the failure with its field set to "name", so the caller can tie the refusal to
// that input.
void NameFailure(const errors::ResponseError& e) {
  auto f = e.fields();
  f.field = "name";
  throw errors::ResponseError(std::move(f));
}

}  // namespace

// Returns true when the request is fully handled and Update must stop, and false when Update
// should go on with an ordinary write. A change put up for approval ends in a 400 response thrown
// after the row is written, so that exception reports a stored submission, not a failed one.
bool Writes::Decide(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                    const std::string& decision, const entity::Row& stored, const json::object& d,
                    const json::object& snapshot, const json::object& expand) {
  // Each decision's columns are the user's row: every instance's copy of him is dropped.
  const auto write_fields = [&, &users = *deps_.store](
                                std::initializer_list<std::pair<const char*, entity::Value>> fields) {
    WriteFields(c, users, project, id, fields);
    // Dropped after the write: a copy dropped earlier could be refilled from the old row.
    rules_.DropCache(c, project, id);
  };
  const std::string type = stored.Text("examineType"), status = stored.Text("examineStatus"),
                    final = stored.Text("examineFinal");
  const bool examine_on = IsTrue(expand, "needExamine");
  const json::object stored_snapshot = StoredSnapshot(stored);
  const json::value none{json::object()};
  // Parks the change in examineObj and leaves the user's own columns alone. The "needExecute" mark
  // sends the next request for this user into the branch that takes decisions.
  const auto submit = [&](const char* kind) {
    write_fields({{"examineStatus", std::string("examine")},
                  {"examineType", std::string(kind)},
                  {"examineObj", json::Marshal(snapshot)},
                  {"examineFinal", std::string("needExecute")}});
  };

  if (decision == "cancel") {
    if (type == "add" && final == "needExecute") {
      // A withdrawn addition leaves nothing behind: row, links and member lists.
      RemoveUser(c, project, id);
      rules_.DropCache(c, project, id);
      return true;
    }
    if (type == "edit") {
      write_fields({{"examineObj", entity::Value{}},
                    {"examineStatus", std::string("endCancel")},
                    {"examineFinal", std::string("updated")}});
      return true;
    }
    if (type == "delete") {
      write_fields({{"examineStatus", std::string("endCancel")}, {"examineFinal", std::string("updated")}});
      return true;
    }
  }
  // A submission is waiting here. What no case below takes, such as a plain change while an
  // addition waits, returns false and is written directly.
  if (final == "needExecute") {
    if (decision == "pass") {
      if (type == "add") {
        // "finish" means passed with a change still to be applied, and the nested Update turns it
        // into "updated". Without a snapshot no such update follows, so "updated" is written at
        // once.
        const bool applies = !stored_snapshot.empty();
        write_fields({{"examineStatus", std::string("pass")},
                      {"status", std::string("active")},
                      {"examineFinal", std::string(applies ? "finish" : "updated")}});
        if (applies) {
          json::object change = stored_snapshot;
          // The service path of Update keeps approval keys, so old values left in the snapshot
          // would overwrite the "pass" and "active" just written.
          for (const char* key : {"examineStatus", "status", "examineFinal"}) change.erase(key);
          // As a service call the nested Update skips Decide and its own log entry. The approval
          // is then logged once, below, under the real caller.
          Caller service = caller;
          service.request_type = "service";
          Update(c, project, service, id, std::move(change));
        }
        log_.WriteUserLog(c, project, caller, "用户增加", "用户增加", id, json::value(d), &none);
        return true;
      }
      if (type == "edit" && !stored_snapshot.empty()) {
        // "finish" must be stored before the nested Update, which runs as the same caller and
        // enters Decide again. It reads the row afresh, finds "finish", gets false and writes the
        // change; with "needExecute" still there it would not pass as an approved change.
        write_fields({{"examineStatus", std::string("pass")}, {"examineFinal", std::string("finish")}});
        json::object change = stored_snapshot;
        for (const char* key : {"examineStatus", "examineFinal"}) change.erase(key);
        Update(c, project, caller, id, std::move(change));
        return true;
      }
      if (type == "delete") {
        // Read before Delete, because the log entry written afterwards needs the old content.
        const json::object before =
            entity::UserSchemaNoStruct().Encode(entity::UserSchemaNoStruct().FromEntity(deps_.store->Get(c, project, id)));
        Caller service = caller;
        service.request_type = "service";
        Delete(c, project, service, id);
        log_.WriteUserLog(c, project, caller, "用户删除", "用户删除", id, json::value(before), nullptr);
        return true;
      }
    } else if (status == "nopass" && decision == "examine" && examine_on && type == "add") {
      submit("add");
      throw errors::NewResponseWithField(400, "examineFlag", codes::kAwaitingReview, json::object(),
                                         "提交审核成功，请耐心等待审核结果");
    } else if (decision == "nopass") {
      write_fields({{"examineStatus", std::string("nopass")},
                    {"examineFinal", std::string(type == "edit" ? "updated" : "needExecute")}});
      return true;
    } else if (examine_on && type == "edit" && status == "examine" && decision.empty()) {
      // A further change while one waits replaces the waiting one rather than bypassing it.
      submit("edit");
      throw errors::NewResponseWithField(400, "examineFlag", codes::kChangeUnderReview, json::object(),
                                         "提交审核成功，审核通过后，修改内容将会生效");
    }
    return false;
  }
  // An approved edit being applied by the nested Update; without this return it would be submitted
  // for review again below.
  if (final == "finish") return false;
  const std::string stored_status = stored.Text("status");
  // With review on, a change to an active or sleeping user is parked, except one that sets the
  // status to "close", which takes effect directly.
  if ((stored_status == "sleep" || stored_status == "active") && json::TextAt(d, "status") != "close" && examine_on) {
    submit("edit");
    throw errors::NewResponseWithField(400, "examineFlag", codes::kChangeUnderReview, json::object(),
                                       "提交审核成功，审核通过后，修改内容将会生效");
  }
  return false;
}

// Checks and normalises the change first, then lets Decide take it over, and only then derives
// links and writes. A change is therefore parked only after its name and conversion have been
// checked.
void Writes::Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                    json::object d) {
  CheckChange(c, project, caller, id, d);
  auto& store = *deps_.store;
  const bool service = caller.request_type == "service";
  // Read before the approval keys are erased below; from there on the decision travels only in
  // this variable.
  const std::string decision = json::TextAt(d, "examineStatus");
  if (!service) {
    // Decisions are the root user's or an administrator's.
    const bool decides = decision == "pass" || decision == "nopass";
    if (decides && !rights_.IsAdmin(c, project, caller.user_id)) throw errors::ErrNoPerm;
    for (const char* key : kApprovalKeys) d.erase(key);
  }
  d.erase("appCreator");  // set once, at the creation
  // The change as received, kept for approval: dotted keys unmerged, a password hashed.
  json::object snapshot = util::loose::DeepCopy(json::value(d)).as_object();

  const entity::Row stored = store.Get(c, project, id);
  const json::object stored_doc = entity::UserSchemaNoStruct().FromEntity(stored);
  const std::string type = stored.Text("type");
  if (const std::string p = json::TextAt(snapshot, "password"); !p.empty()) {
    snapshot["password"] = rules_.StoredSecret(type, p);
  }

  // Walks a copy, since the body adds members to d. For "tableSizeSetting.a" the stored object is
  // put in d first, so the merge below adds to the kept settings: {"a":1,"b":2} with a set to 5
  // becomes {"a":5,"b":2}, not {"a":5}.
  for (const auto& [key, value] : json::object(d)) {
    const std::string k(key);
    const size_t dot = k.find('.');
    if (dot == std::string::npos) continue;
    const std::string first = k.substr(0, dot);
    if (first == "tableSizeSetting" || first == "tableFieldsSetting") {
      const json::value* kept = stored_doc.if_contains(first);
      d[first] = kept && kept->is_object() ? *kept : json::value(json::object());
    }
  }
  util::loose::NestingUpdateMerge(&d);
  entity::UserSchemaNoStruct().ToEntity(d);  // the document must convert before anything is written
  json::object items = NullColumns(d);
  // The type cannot be changed here: the stored one replaces whatever the request sent.
  if (type.empty()) {
    d.erase("type");
  } else {
    d["type"] = type;
  }
  d["id"] = id;
  if (const std::string name = json::TextAt(d, "name"); !name.empty()) {
    try {
      store.CheckName(c, project, id, name);
    } catch (const errors::ResponseError& e) {
      NameFailure(e);
    }
  }
  // A password change returns here, before Decide, so it never waits for approval.
  if (!json::TextAt(d, "password2").empty()) {
    rules_.ChangePassword(c, project, caller, id, stored, d, true);
    return;
  }
  d.erase("createTime");
  rules_.BindPhoneIds(c, project, d, stored_doc);
  rules_.ApplyDates(d, stored_doc, stored);
  if (json::TextAt(d, "status") == "active") items["sleepTimeouttime"] = nullptr;
  const std::optional<json::object> expand = ReadUserExpand(c, *deps_.project_settings, project);
  // Service calls skip the workflow, which also keeps the nested update of an approved addition
  // from being decided again.
  if (!service && Decide(c, project, caller, id, decision, stored, d, snapshot, expand.value_or(json::object()))) return;
  if (stored.Text("examineFinal") == "finish") d["examineFinal"] = "updated";
  Rules::DeptLinks links = rules_.DeriveDeptLinks(c, project, id, d, false);
  rules_.DropCache(c, project, id);
  if (expand) {
    // A partial update changes only the custom values it carries.
    const json::value* kept = stored_doc.if_contains("custom");
    rules_.ApplyCustom(c, project, *expand, d, kept && kept->is_object() ? kept->get_object() : json::object(), id);
  }
  // Read before the write, since the member lists are synchronised afterwards against the links as
  // they were.
  const std::vector<entity::Row> stored_links = store.QueryUserDept(c, project, {id});
  const bool logged = !service && type != "app";
  // The old content is what was stored before this write.
  json::object old;
  if (logged) old = OldContent(c, project, id, expand);
  if (const std::string p = json::TextAt(d, "password"); !p.empty()) d["password"] = rules_.StoredSecret(type, p);
  const entity::Row row = entity::UserSchemaNoStruct().ToEntity(d);
  store.writes().UpdateWrap(c, project, id, &row, d, links.links, items, links.changed);
  if (EndsSessions(d)) rules_.DropLogin(project, id);
  if (logged) {
    const json::value before(old);
    log_.WriteUserLog(c, project, caller, "用户修改", "用户修改", id, json::value(d), &before);
  }
  // Dropped a second time because a read since the first drop may have cached the row as it was
  // before the write.
  rules_.DropCache(c, project, id);
  if (links.changed) rules_.SyncMemberLists(c, project, id, links, stored_links);
}

// The default app is refused for every caller, service calls included, before any rights are
// looked at.
void Writes::CheckChange(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& id, const json::object& doc) const {
  if (id == "defaultApp") throw errors::New400Response(codes::kDefaultAppChange, "不允许修改默认第三方应用");
  rights_.CheckWriteRights(c, project, caller, id, doc);
}

json::object Writes::OldContent(const ctx::Context& c, const std::string& project, const std::string& id,
                                const std::optional<json::object>& expand) const {
  json::object old = deps_.store->GetV2(c, project, id);
  if (expand && !expand->empty()) {
    if (const json::value* custom = old.if_contains("custom"); custom && custom->is_object()) {
      // Copied because erasing "custom" destroys the object it points into.
      // {"name":"A","custom":{"k":1}} becomes {"name":"A","k":1}, and a custom key equal to a
      // top-level one replaces it.
      const json::object values = custom->get_object();
      old.erase("custom");
      for (const auto& [k, v] : values) old[k] = v;
    }
  }
  return old;
}

}  // namespace user::logic
