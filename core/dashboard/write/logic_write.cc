// Dashboard writes: create with the owner, favourite row and grants; the partial change
// and the replace with their edit check, name rules and recycle-bin moves.
#include <algorithm>

#include "core/dashboard/errors.h"
#include "core/dashboard/logic_impl.h"
#include "core/dashboard/store.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/cleared_keys.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"

namespace dashboard::logic {

namespace {

// A missing key, a null and a value of another type all read as empty. An "id" of 12 in a new
// dashboard therefore counts as none given, and Create makes a new one.
std::string TextOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The id of a nested relation document ({"id": ...}); empty otherwise.
std::string RelationId(const json::object& doc, std::string_view key) {
  // A relation given as bare text instead of a nested document also reads as empty, so name checks
  // then run without that catalog or site.
  const json::value* v = doc.if_contains(key);
  return v != nullptr && v->is_object() ? TextOf(v->get_object(), "id") : std::string();
}

// Three answers: true, false, or nothing where the key is absent or holds no boolean. Callers rely
// on the difference: an explicit false for "isDelete" takes a dashboard out of the bin, while an
// absent one leaves it where it is.
std::optional<bool> FlagOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

// The text to find must not be empty: an empty one is found at every position and the loop would
// not end. The search goes on behind the inserted text, so a replacement containing the searched
// text is not replaced again. In "a'b" the apostrophe at 1 becomes six characters and the search
// resumes at 7.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every text of the document with the project id as "__project_id__" and apostrophes as
// "u+0027", as the page texts keep them.
json::object Substituted(const json::object& doc, const std::string& project) {
  // The replacement runs over the marshalled text, so nested documents, arrays and keys are all
  // reached without walking the tree.
  std::string text;
  try {
    text = json::Marshal(doc);
  } catch (const std::exception& e) {
    throw errors::New400Response(errors::codes::kBadRequest, "替换图片项目标识时序列化请求参数发生错误 - %s", e.what());
  }
  // A request without a project would hand ReplaceAll an empty search text.
  if (!project.empty()) text = ReplaceAll(text, project, "__project_id__");
  // An apostrophe is no part of JSON syntax, so replacing it in the marshalled text leaves the
  // structure intact for the parse below.
  text = ReplaceAll(text, "'", "u+0027");
  try {
    json::value parsed = json::Parse(text);
    if (!parsed.is_object()) throw std::invalid_argument("not a document");
    return std::move(parsed.get_object());
  } catch (const std::exception& e) {
    throw errors::New400Response(errors::codes::kBadRequest, "替换特殊符号时解序列化请求参数发生错误 - %s", e.what());
  }
}

// Without a flag the "focus" column stays as NewRow made it, which keeps "not mentioned" apart
// from a favourite switched off.
entity::Row FocusRow(const std::string& dashboard_id, const std::string& user_id, std::optional<bool> flag) {
  entity::Row row = entity::DashboardStatusFocus().NewRow();
  row.Set("dashboardId", dashboard_id);
  row.Set("userId", user_id);
  if (flag) row.Set("focus", *flag);
  return row;
}

}  // namespace

// Stores a new dashboard and returns its id, either the document's own or a fresh one. The name is
// checked on the substituted document, since that is the text that gets stored. A document's own
// "user" is overwritten: the caller becomes the owner.
std::string Dashboards::Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                               json::object doc) const {
  doc = Substituted(doc, project);
  std::string id = TextOf(doc, "id");
  if (id.empty()) {
    id = crypto::NewObjectID();
    doc["id"] = id;
  }
  deps_.store->CheckName(c, project, id, TextOf(doc, "name"), RelationId(doc, "catalog"), RelationId(doc, "site"));
  doc["user"] = json::object{{"id", caller.user_id}};
  const entity::Row focus = FocusRow(id, caller.user_id, FlagOf(doc, "focus"));
  if (!doc.contains("isDelete")) doc["isDelete"] = false;
  // The root user gets no grants: an empty user id goes to the store and the context is left
  // alone. For other callers the context grant follows the store write, so a failed write adds
  // none.
  const bool root = caller.user_id == deps_.root_user;
  deps_.store->CreateWrap(c, project, entity::DashboardSchema().ToEntity(doc), focus,
                          store::NewGrants{root ? std::string() : caller.user_id});
  if (!root) GrantInContext(c, project, caller.user_id, id);
  // WriteLog gets no relations here and reads the dashboard back by its id, so it has to run after
  // the row is stored.
  if (caller.request_type != "service") WriteLog(c, project, caller, "新增画面", id, doc, nullptr);
  return id;
}

namespace {

// The recycle-bin move of a change: into the bin a name taken there gets the next free
// "_n"; out of it the name must be free among the live dashboards.
void RecycleTransition(const store::Store& store, const ctx::Context& c, const std::string& project,
                       const std::string& id, const entity::Row& stored, json::object& doc) {
  // A stored flag that is unset or not a boolean counts as live.
  const auto* stored_flag = std::get_if<bool>(&stored.Get("isDelete"));
  const bool was_deleted = stored_flag != nullptr && *stored_flag;
  const std::optional<bool> wanted = FlagOf(doc, "isDelete");
  // A change that does not mention the flag keeps the state: a live dashboard gets an explicit
  // false, a recycled one keeps the key absent so that it is not restored by accident.
  if (!wanted) {
    if (!was_deleted) doc["isDelete"] = false;
    return;
  }
  if (*wanted == was_deleted) return;
  const std::string catalog = RelationId(doc, "catalog");
  const std::string site = RelationId(doc, "site");
  if (*wanted) {
    // An empty answer means the name can stay. Otherwise the new name goes into the document,
    // which the caller turns into the row afterwards.
    const std::string renamed = store.RecycledName(c, project, id, TextOf(doc, "name"), catalog, site);
    if (!renamed.empty()) doc["name"] = renamed;
  } else {
    store.CheckName(c, project, id, TextOf(doc, "name"), catalog, site);
  }
}

// The row a change writes: the stored name when the document gives none, the name rules
// and the recycle-bin move applied, the caller's favourite flag when the document sets it.
entity::Row ChangedRow(const store::Store& store, const ctx::Context& c, const std::string& project,
                       const std::string& id, const entity::Row& stored, json::object& doc) {
  // The document is changed in place and the order matters: the name is filled in before it is
  // checked, and the recycle-bin move may rename it before ToEntity reads it. The caller logs the
  // same document, so the entry shows the name as written.
  if (TextOf(doc, "name").empty()) doc["name"] = stored.Text("name");
  store.CheckName(c, project, id, TextOf(doc, "name"), RelationId(doc, "catalog"), RelationId(doc, "site"));
  RecycleTransition(store, c, project, id, stored, doc);
  entity::Row row = entity::DashboardSchema().ToEntity(doc);
  row.Set("id", id);
  if (const std::optional<bool> flag = FlagOf(doc, "focus")) row.Set("focus", *flag);
  return row;
}

// Handed to RequireGrant as the refusal for a caller without the edit grant.
void RefuseEdit() { throw errors::New400Response(codes::kNoEditRight, "当前用户没有该画面的修改权限"); }

}  // namespace

// Changes the given fields only. Relations the document leaves out are filled from the stored row,
// so the name check sees the real catalog and site. An unknown id is not found, unlike in Replace.
void Dashboards::Update(const ctx::Context& c, const std::string& project, const Caller& caller,
                        const std::string& id, json::object fields) const {
  RequireGrant(c, project, caller, id, "dashboardFilterEditPermission", RefuseEdit);
  // Cleared columns are taken out of the fields before these move into the document. They go to
  // the store as a list of their own.
  const std::vector<std::string> cleared = entity::TakeClearedColumns(entity::DashboardSchema(), fields);
  json::object doc = std::move(fields);
  doc["id"] = id;
  const entity::Row stored = deps_.store->Find(c, project, id);
  if (stored.Text("id").empty()) throw errors::ErrNotFound;
  // A relation is kept only if the document has no such key, the stored row has an id for it and
  // it is not being cleared. With catalog "c1" stored and none given, the document gets {"id":
  // "c1"}; with "catalog" among the cleared columns it gets nothing.
  const auto keep = [&](std::string_view key) {
    const std::string stored_id = stored.Text(key);
    const bool cleared_now = std::find(cleared.begin(), cleared.end(), key) != cleared.end();
    if (!doc.contains(key) && !stored_id.empty() && !cleared_now) doc[key] = json::object{{"id", stored_id}};
  };
  keep("catalog");
  keep("site");
  keep("table");
  keep("tableData");
  entity::Row row = ChangedRow(*deps_.store, c, project, id, stored, doc);
  // The favourite row is per user: a caller without one for this dashboard needs it created,
  // others have theirs updated.
  const bool create_focus = deps_.store->Focus(c, project, {id}, {caller.user_id}).empty();
  deps_.store->UpdateWrap(c, project, caller.user_id, row, FocusRow(id, caller.user_id, FlagOf(doc, "focus")),
                          create_focus, cleared);
  if (caller.request_type == "service") return;
  // The old content comes from the row read before the write; reading it now would give the new
  // state.
  const json::object old = entity::DashboardSchema().FromEntity(stored);
  WriteLog(c, project, caller, "编辑画面", id, doc, &old);
}

// Writes the document as the whole dashboard. Relations it leaves out are not taken from the
// stored row, though an empty name still is. An id with no stored row passes through as an insert.
void Dashboards::Replace(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& id, json::object fields) const {
  RequireGrant(c, project, caller, id, "dashboardFilterEditPermission", RefuseEdit);
  json::object doc = std::move(fields);
  doc["id"] = id;
  const entity::Row stored = deps_.store->Find(c, project, id);
  entity::Row row = ChangedRow(*deps_.store, c, project, id, stored, doc);
  // A replace that inserts takes the current time (the store fills an unset one).
  if (!stored.Text("id").empty()) row.Set("createTime", stored.Get("createTime"));
  deps_.store->ReplaceWrap(c, project, caller.user_id, row);
  if (caller.request_type == "service") return;
  const json::object old = entity::DashboardSchema().FromEntity(stored);
  WriteLog(c, project, caller, "编辑画面", id, doc, &old);
}

}  // namespace dashboard::logic
