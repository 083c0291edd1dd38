// The department links of a new record: an ordinary record enters the "tableDataSetting"
// of the departments it names; a new department enters the department field of the
// records it grants, its users get their department links, and the caller's login
// context is rebuilt.
#include <algorithm>
#include <set>

#include "core/model/reads.h"
#include "lib/entity/model_fields.h"
#include "core/record/write/departments/departments.h"
#include "core/record/write/models/models.h"
#include "core/record/write/store.h"
#include "core/permission/logic.h"
#include "core/user/reads.h"
#include "lib/cache/change_notices.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "core/record/write/models/features.h"

namespace record::write::logic {

namespace logic_departments_detail {

// A list kept as JSON text (or sent as a list); nothing, empty text or no list is none.
json::array ListOf(const json::value* v) {
  if (!v) return {};
  if (v->is_array()) return v->get_array();
  if (!v->is_string() || v->get_string().empty()) return {};
  json::value parsed = json::Parse(v->get_string());  // a stored list that does not parse fails the write
  // Text that parses to something other than a list, such as {} or 5, counts as none and raises no
  // error.
  return parsed.is_array() ? parsed.get_array() : json::array();
}

// Takes both forms in which an id is kept: "a" and {"id":"a"} give a. Other values, a numeric id
// among them, give empty text, which callers read as no id.
std::string IdOf(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_object()) {
    const json::value* id = v.get_object().if_contains("id");
    if (id && id->is_string()) return std::string(id->get_string());
  }
  return {};
}

// The ids of a list: its id texts and the "id" texts of its documents, each once.
std::vector<std::string> IdsIn(const json::array& list) {
  // Keeps the order of first appearance: ["a", {"id":"b"}, "a", 5] gives a, b.
  std::vector<std::string> out;
  for (const auto& e : list) {
    std::string id = IdOf(e);
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  }
  return out;
}

// The reverse of IdsIn for plain ids, used for "$in" filters and for the list written back to a
// department field.
json::array InList(const std::vector<std::string>& ids) {
  json::array out;
  for (const auto& id : ids) out.push_back(json::value(id));
  return out;
}

// The result points into the setting, so it must not outlive it. A result that is not null also
// shows that the setting is an object, which callers rely on before they call get_object.
const json::object* TableOf(const json::value& setting) {
  if (!setting.is_object()) return nullptr;
  const json::value* t = setting.get_object().if_contains("table");
  return t && t->is_object() ? &t->get_object() : nullptr;
}

// The department's "tableDataSetting" with the record selected, or none when it needs no
// change (the model is granted whole, the record is selected, or its entry has no list).
std::optional<json::array> WithRecord(const json::object& dept, const std::string& model_id,
                                      const std::string& model_title, const json::object& selected) {
  // A model granted whole already covers the new record, so listing it would add nothing.
  for (const auto& t : ListOf(dept.if_contains("tableSetting"))) {
    if (IdOf(t) == model_id) return std::nullopt;
  }
  // A copy: the changes below go into it and the department's document stays as it was read.
  json::array settings = ListOf(dept.if_contains("tableDataSetting"));
  for (auto& s : settings) {
    const json::object* table = TableOf(s);
    // Entries of other models pass through unchanged; the first entry of this model decides the
    // outcome.
    if (!table || TextIn(*table, "id") != model_id) continue;
    json::value* records = s.get_object().if_contains("selectRecord");
    if (!records || !records->is_array()) return std::nullopt;
    for (const auto& r : records->get_array()) {
      if (IdOf(r) == TextIn(selected, "id")) return std::nullopt;
    }
    records->get_array().push_back(selected);
    return settings;
  }
  // The model has no entry yet, so one is added. For record r1 of "parts" it holds
  // {"id":"parts","title":"Parts"} as its table and r1 as the one selected record.
  settings.push_back(
      json::object{{"table", {{"id", model_id}, {"title", model_title}}}, {"selectRecord", json::array{selected}}});
  return settings;
}

// The department's "tableDataSetting" without the record, or none when it did not list it.
std::optional<json::array> WithoutRecord(const json::object& dept, const std::string& model_id,
                                         const std::string& record_id) {
  json::array settings = ListOf(dept.if_contains("tableDataSetting"));
  for (size_t i = 0; i < settings.size(); ++i) {
    const json::object* table = TableOf(settings[i]);
    if (!table || TextIn(*table, "id") != model_id) continue;
    json::value* records = settings[i].get_object().if_contains("selectRecord");
    if (!records || !records->is_array()) return std::nullopt;
    json::array kept;
    for (const auto& r : records->get_array()) {
      if (!r.is_object() || IdOf(r) != record_id) kept.push_back(r);
    }
    // Nothing was dropped, so the record was not listed and the department needs no write.
    if (kept.size() == records->get_array().size()) return std::nullopt;
    if (kept.empty()) {
      // An entry whose last record goes is removed whole, not left with an empty list. The
      // function returns right after, so the shifted positions do not disturb the loop.
      settings.erase(settings.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      *records = std::move(kept);
    }
    return settings;
  }
  return std::nullopt;
}

// The ids a document sends for a list field: a list, or the JSON text of one; anything
// else (left out, null, a text that is no list) names none.
std::vector<std::string> SentIds(const json::value* v) {
  if (!v) return {};
  if (v->is_array()) return IdsIn(v->get_array());
  try {
    // ListOf throws on text that does not parse. For a stored list that error stands, but for one
    // sent in a document it is caught here and read as no ids.
    return IdsIn(ListOf(v));
  } catch (const std::exception&) {
    return {};
  }
}

// The department-type models of the project: their ids, and their documents by id.
struct DeptModelSet {
  std::set<std::string, std::less<>> ids;
  std::map<std::string, json::object> models;
};
DeptModelSet DeptModels(const model::store::Reads& models, const ctx::Context& c, const std::string& project) {
  DeptModelSet out;
  for (auto& m : models.GetDeptTypeTable(c, project)) {
    // The id is copied out first, because the document is moved into the map two lines on.
    const std::string mid = TextIn(m, "id");
    out.ids.insert(mid);
    out.models[mid] = std::move(m);
  }
  return out;
}

// Whether a list relation of the model (the only kind a department field is) could name
// departments: one among the document's keys, or any when doc is null. Without one the
// department-type models are not read.
bool MayNameDepartments(const json::object& model, const json::object* doc) {
  const json::object* props = Properties(model);
  if (!props) return false;
  for (const auto& [key, def] : *props) {
    if (!def.is_object() || TextIn(def.get_object(), "type") != "array") continue;
    const json::value* relate = def.get_object().if_contains("relate");
    if (!relate || !relate->is_object() || TextIn(relate->get_object(), "id").empty()) continue;
    // The key's presence is enough, whatever its value: a field sent as null may still empty a
    // list.
    if (!doc || doc->contains(key)) return true;
  }
  return false;
}

bool Among(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps the order of a: from [d1, d2] and [d2, d3] it gives [d1]. Callers run it both ways round
// to get what was added and what was removed.
std::vector<std::string> Minus(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const auto& x : a) {
    if (!Among(b, x)) out.push_back(x);
  }
  return out;
}

}  // namespace logic_departments_detail

using namespace logic_departments_detail;

void Departments::DepartmentLinksOnCreate(const ctx::Context& c, const InputParam& in, const std::string& id,
                                          const json::object& model, const json::object& doc) const {
  // A model of this kind holds departments, so its record is a new department and takes the
  // opposite path: its grants are written into other models' records.
  if (ModelKind(model) == "dataAuth") {
    NewDepartment(c, in, id, doc);
    return;
  }
  // Spares ordinary creates the read of the department-type models.
  if (!MayNameDepartments(model, &doc)) return;
  const auto [dept_ids, dept_models] = DeptModels(*deps_.models, c, in.project);
  const std::string title = TextIn(model, "title");
  // The entry a department keeps for the record; the name is null when the document has none.
  const json::object selected{{"id", id}, {"name", doc.contains("name") ? doc.at("name") : json::value(nullptr)}};
  for (const auto& [dept_model, field] : entity::DeptModelFieldMap(model, dept_ids)) {
    const std::vector<std::string> named = IdsIn(ListOf(doc.if_contains(field)));
    auto def = dept_models.find(dept_model);
    // A field that names nobody, or whose department model was not read, leaves no department to
    // change.
    if (named.empty() || def == dept_models.end()) continue;
    std::vector<std::pair<std::string, json::object>> updates;
    // Reads the named departments in one query.
    for (const auto& dept :
         deps_.store->reads().StoredRecords(c, in.project, def->second, {{"id", {{"$in", InList(named)}}}})) {
      // WithRecord parses stored text, and a parse error is answered as a failed write.
      const std::optional<json::array> settings =
          errors::WithCode(errors::codes::kWriteFailed, [&] { return WithRecord(dept, in.table_id, title, selected); });
      if (settings)
        updates.emplace_back(TextIn(dept, "id"), json::object{{"tableDataSetting", json::Marshal(*settings)}});
    }
    // The changes are gathered first and written together for each department model, so an
    // unreadable list in one department stops the write for all departments of that model.
    deps_.store->departments().WriteColumns(c, in.project, dept_model, updates);
  }
}

void Departments::NewDepartment(const ctx::Context& c, const InputParam& in, const std::string& dept_id,
                                const json::object& doc) const {
  const std::vector<std::string> whole = IdsIn(ListOf(doc.if_contains("tableSetting")));
  // Models granted whole come first, followed by those with selected records.
  std::vector<std::string> model_ids = whole;
  std::map<std::string, std::vector<std::string>> chosen;  // model -> selected record ids
  for (const auto& s : ListOf(doc.if_contains("tableDataSetting"))) {
    const json::object* table = TableOf(s);
    const std::string mid = table ? TextIn(*table, "id") : std::string();
    // A whole grant outweighs a selection: if "m1" stands in both settings, its selected records
    // are not looked at.
    if (mid.empty() || std::find(whole.begin(), whole.end(), mid) != whole.end()) continue;
    // Several entries for one model are merged: the model is noted once and its record ids add up
    // without repeats.
    if (std::find(model_ids.begin(), model_ids.end(), mid) == model_ids.end()) model_ids.push_back(mid);
    const json::value* records = s.get_object().if_contains("selectRecord");
    // The entry is made even when the selection has no list. The filter below then carries an
    // empty id list; without the entry there would be no filter, and that stands for the whole
    // model.
    auto& ids = chosen[mid];
    if (!records || !records->is_array()) continue;
    for (const auto& r : IdsIn(records->get_array())) {
      if (std::find(ids.begin(), ids.end(), r) == ids.end()) ids.push_back(r);
    }
  }
  const std::vector<std::string> users = IdsIn(ListOf(doc.if_contains("users")));
  // One link row for each user, holding the user, the department and the model the department
  // belongs to.
  if (!users.empty()) {
    std::vector<entity::Row> links;
    for (const auto& u : users) {
      entity::Row link = entity::UserDept().NewRow();
      link.Set("userId", u);
      link.Set("departmentId", dept_id);
      link.Set("tableId", in.table_id);
      links.push_back(std::move(link));
    }
    try {
      deps_.store->departments().SaveUserDepts(c, in.project, links);
      // Follows the save, so that users read again find their new links; it is skipped when the
      // save throws.
      UserDeptsChanged(in.project);
    } catch (const std::exception& e) {
      // A failure to save the links is logged and the create goes on, so the grants below are
      // still applied.
      logger::Errorf("添加记录时添加用户部门关系失败:%s", e.what());
    }
  }
  for (const auto& mid : model_ids) {
    json::object filter;
    // A model granted whole has no entry here and keeps an empty filter. With "m1" whole and r1
    // selected in "m2", the first call covers the records of m1 and the second just r1.
    if (auto it = chosen.find(mid); it != chosen.end()) filter["id"] = json::object{{"$in", InList(it->second)}};
    ApplyDepartment(c, in, mid, std::move(filter), dept_id, true);
  }
  // Comes last, so that the context is built from the links and fields written above.
  if (!users.empty() || !model_ids.empty()) RebuildLoginContext(c, in);
}

// The users' department links changed: every acting user of the project is read again, on
// every instance.
void Departments::UserDeptsChanged(const std::string& project) const { deps_.changes(project, cache::kUserKind, ""); }

void Departments::RebuildLoginContext(const ctx::Context& c, const InputParam& in) const {
  // Without the user reads there is nothing to rebuild the context from, and the step is left out.
  if (!deps_.users) return;
  deps_.permissions->GetUserInfoInit(c, in.project, deps_.users->Get(c, in.project, in.user_id));
}

// Adds the department to, or takes it from, the department field of the model's records that match
// the filter; an empty filter stands for all of them. Records already in the wanted state are not
// written, so repeating a call changes nothing more.
void Departments::ApplyDepartment(const ctx::Context& c, const InputParam& in, const std::string& model_id,
                                  json::object filter, const std::string& dept_id, bool add) const {
  // Loads just the parts needed to find the department field. A grant that names a model which is
  // not found is passed over.
  auto granted = models_.Model(c, in.project, model_id, {"schema", "function"});
  if (!granted) return;
  // The map is asked about the department's own model alone, so it can be looked up directly by
  // in.table_id.
  const std::set<std::string, std::less<>> this_model{in.table_id};
  const auto fields = entity::DeptModelFieldMap(*granted, this_model);
  auto field = fields.find(in.table_id);
  // The granted model has no field that points to this kind of department, so there is nowhere to
  // record the grant.
  if (field == fields.end() || field->second.empty()) return;
  std::vector<std::pair<std::string, json::object>> updates;
  for (const auto& record : deps_.store->reads().StoredRecords(c, in.project, *granted, std::move(filter))) {
    // A stored list that cannot be read raises a write error here, before any record of this model
    // has been written.
    std::vector<std::string> depts =
        errors::WithCode(errors::codes::kWriteFailed, [&] { return IdsIn(ListOf(record.if_contains(field->second))); });
    const auto at = std::find(depts.begin(), depts.end(), dept_id);
    // Adding skips a record that has the department, removing skips one that lacks it.
    if (add == (at != depts.end())) continue;  // nothing to add, or nothing to take away
    if (add) {
      depts.push_back(dept_id);
    } else {
      depts.erase(std::remove(depts.begin(), depts.end(), dept_id), depts.end());
    }
    // The whole list is written back as JSON text of plain ids: ["d1"] with d2 added becomes
    // ["d1","d2"]. Entries kept as documents are reduced to their ids.
    updates.emplace_back(TextIn(record, "id"), json::object{{field->second, json::Marshal(InList(depts))}});
  }
  deps_.store->departments().WriteColumns(c, in.project, model_id, updates);
}

// Compares the departments named before and now, and touches just those that differ. With whole
// set, a field missing from the document counts as emptied; otherwise it is left alone.
void Departments::DepartmentLinksOnUpdate(const ctx::Context& c, const InputParam& in, const json::object& model,
                                          const json::object& doc, const json::object& old, bool whole) const {
  if (ModelKind(model) == "dataAuth") {
    DepartmentUpdate(c, in, doc, old, whole);
    return;
  }
  // A whole write passes null, because a field missing from the document matters then too and the
  // document's keys cannot rule the work out.
  if (!MayNameDepartments(model, whole ? nullptr : &doc)) return;
  const auto [dept_ids, dept_models] = DeptModels(*deps_.models, c, in.project);
  const std::string title = TextIn(model, "title");
  const json::object selected{{"id", in.id}, {"name", old.contains("name") ? old.at("name") : json::value(nullptr)}};
  for (const auto& [dept_model, field] : entity::DeptModelFieldMap(model, dept_ids)) {
    const json::value* now = doc.if_contains(field);
    auto def = dept_models.find(dept_model);
    if ((!now && !whole) || def == dept_models.end()) continue;
    // A sent null, or text that is no list, gives no ids, so every department named before counts
    // as removed.
    const std::vector<std::string> named = SentIds(now);
    const std::vector<std::string> before = IdsIn(ListOf(old.if_contains(field)));  // never set: none
    // With d1, d2 before and d2, d3 now, d3 is added and d1 removed; d2 is in neither list and is
    // not read.
    const std::vector<std::string> added = Minus(named, before);
    const std::vector<std::string> removed = Minus(before, named);
    if (added.empty() && removed.empty()) continue;
    // The two lists have no id in common, so one query fetches both and each department is handled
    // once.
    std::vector<std::string> touched = added;
    touched.insert(touched.end(), removed.begin(), removed.end());
    std::vector<std::pair<std::string, json::object>> updates;
    for (const auto& dept :
         deps_.store->reads().StoredRecords(c, in.project, def->second, {{"id", {{"$in", InList(touched)}}}})) {
      const std::string dept_id = TextIn(dept, "id");
      const std::optional<json::array> settings = errors::WithCode(errors::codes::kWriteFailed, [&] {
        // The query returned departments of the two lists only, so one that was not added was
        // removed.
        return Among(added, dept_id) ? WithRecord(dept, in.table_id, title, selected)
                                     : WithoutRecord(dept, in.table_id, in.id);
      });
      if (settings) updates.emplace_back(dept_id, json::object{{"tableDataSetting", json::Marshal(*settings)}});
    }
    deps_.store->departments().WriteColumns(c, in.project, dept_model, updates);
  }
}

// Works out the grants and removals first and applies them afterwards. A setting the document does
// not carry keeps its stored grants, while a replace treats both settings as carried, so one left
// out is emptied.
void Departments::DepartmentUpdate(const ctx::Context& c, const InputParam& in, const json::object& doc,
                                   const json::object& old, bool replace) const {
  const bool carries_whole = replace || doc.contains("tableSetting");
  const bool carries_records = replace || doc.contains("tableDataSetting");
  // The carried grants read against the stored other; removals come from carried ones only.
  const std::vector<std::string> whole =
      IdsIn(ListOf(carries_whole ? doc.if_contains("tableSetting") : old.if_contains("tableSetting")));
  std::vector<std::pair<std::string, std::vector<std::string>>> grants;  // model -> records, in order
  // The pointer leads into the vector and is void once a grant is added, so it is looked up again
  // after an insertion.
  const auto grants_of = [&](const std::string& mid) -> std::vector<std::string>* {
    for (auto& [m, ids] : grants) {
      if (m == mid) return &ids;
    }
    return nullptr;
  };
  if (carries_records) {
    for (const auto& s : ListOf(doc.if_contains("tableDataSetting"))) {
      const json::object* table = TableOf(s);
      const std::string mid = table ? TextIn(*table, "id") : std::string();
      if (mid.empty() || Among(whole, mid)) continue;
      // An entry without a record list still counts as a grant of no records, so the records
      // stored for that model before are found to be removed below.
      if (!grants_of(mid)) grants.emplace_back(mid, std::vector<std::string>());
      const json::value* records = s.get_object().if_contains("selectRecord");
      if (!records || !records->is_array()) continue;
      auto* ids = grants_of(mid);
      for (const auto& r : IdsIn(records->get_array())) {
        if (!Among(*ids, r)) ids->push_back(r);
      }
    }
  }
  // With m1, m2 stored and m2 carried, m1 is removed. A setting that was not carried removes
  // nothing.
  const std::vector<std::string> whole_removed =
      carries_whole ? Minus(IdsIn(ListOf(old.if_contains("tableSetting"))), whole) : std::vector<std::string>();
  std::vector<std::pair<std::string, std::vector<std::string>>> records_removed;
  if (carries_records) {
    for (const auto& s : ListOf(old.if_contains("tableDataSetting"))) {
      const json::object* table = TableOf(s);
      const std::string mid = table ? TextIn(*table, "id") : std::string();
      const json::value* records = s.is_object() ? s.get_object().if_contains("selectRecord") : nullptr;
      // A model that is now granted whole is left out: its formerly selected records are still
      // covered, and removing them would undo part of the new grant.
      if (mid.empty() || Among(whole, mid) || !records || !records->is_array()) continue;
      const std::vector<std::string> stored = IdsIn(records->get_array());
      const auto* still = grants_of(mid);
      // With r1, r2 stored and r2 still selected, r1 goes; when the model is no longer listed,
      // both go.
      std::vector<std::string> gone = still ? Minus(stored, *still) : stored;
      if (!gone.empty()) records_removed.emplace_back(mid, std::move(gone));
    }
  }
  bool users_changed = false;
  // An update without the key leaves the users alone; a replace without it reads as an empty list.
  if (const json::value* users = doc.if_contains("users"); users || replace) {
    const std::vector<std::string> now = SentIds(users);
    const std::vector<std::string> before = IdsIn(ListOf(old.if_contains("users")));  // never set: none
    // Compared as sets in both directions, so a new order of the same users is no change.
    users_changed = !Minus(now, before).empty() || !Minus(before, now).empty();
    if (users_changed) {
      std::vector<entity::Row> links;
      for (const auto& u : now) {
        entity::Row link = entity::UserDept().NewRow();
        link.Set("userId", u);
        link.Set("departmentId", in.id);
        link.Set("tableId", in.table_id);
        links.push_back(std::move(link));
      }
      // Hands over the full new list, not the difference. Unlike on the create, an error here is
      // not caught and ends the update.
      deps_.store->departments().ReplaceUserDepts(c, in.project, in.id, in.table_id, links);
      UserDeptsChanged(in.project);
    }
  }
  bool noted = false;
  if (carries_whole) {
    for (const auto& mid : whole) ApplyDepartment(c, in, mid, {}, in.id, true);
    // Must run before the selected records are granted. When m1 goes from whole to just r1, this
    // takes the department off all records of m1, and the grant below puts it back on r1.
    for (const auto& mid : whole_removed) ApplyDepartment(c, in, mid, {}, in.id, false);
    noted = !whole.empty() || !whole_removed.empty();
  }
  for (const auto& [mid, ids] : grants) {
    ApplyDepartment(c, in, mid, {{"id", {{"$in", InList(ids)}}}}, in.id, true);
    noted = true;
  }
  // No record is both granted and removed here, because the removals were formed by leaving out
  // the ids still selected.
  for (const auto& [mid, ids] : records_removed) {
    ApplyDepartment(c, in, mid, {{"id", {{"$in", InList(ids)}}}}, in.id, false);
    noted = true;
  }
  // Skipped when neither users nor grants were involved; otherwise it follows all the writes, so
  // the context reflects them.
  if (users_changed || noted) RebuildLoginContext(c, in);
}

// A deleted record leaves the selections of the departments; a deleted department leaves
// its users' links and the department fields of the records it was granted.
void Departments::DepartmentLinksOnDelete(const ctx::Context& c, const InputParam& in, const json::object& model,
                                          const json::object& record) const {
  if (ModelKind(model) == "dataAuth") {
    deps_.store->departments().DeleteUserDepts(c, in.project, in.id, in.table_id);
    UserDeptsChanged(in.project);
    std::vector<std::string> whole;
    std::map<std::string, std::vector<std::string>> selected;  // model -> record ids
    // Both lists are read in full before a grant is taken back, so one that cannot be read fails
    // the delete before any granted record is changed.
    errors::WithCode(errors::codes::kWriteFailed, [&] {
      whole = IdsIn(ListOf(record.if_contains("tableSetting")));
      for (const auto& s : ListOf(record.if_contains("tableDataSetting"))) {
        const json::object* table = TableOf(s);
        const json::value* records = s.get_object().if_contains("selectRecord");
        if (!table || TextIn(*table, "id").empty() || !records || !records->is_array()) continue;
        selected[TextIn(*table, "id")] = IdsIn(records->get_array());  // a later entry replaces an earlier
      }
    });
    for (const auto& mid : whole) ApplyDepartment(c, in, mid, {}, in.id, false);
    for (const auto& [mid, ids] : selected) {
      // A selection without ids is passed over, since it has no record to clear.
      if (!ids.empty()) ApplyDepartment(c, in, mid, {{"id", {{"$in", InList(ids)}}}}, in.id, false);
    }
    return;
  }
  // The model alone is asked here, not the record: a department may list the record whatever its
  // own field says.
  if (!MayNameDepartments(model, nullptr)) return;
  const auto [dept_ids, dept_models] = DeptModels(*deps_.models, c, in.project);
  for (const auto& [dept_model, field] : entity::DeptModelFieldMap(model, dept_ids)) {
    auto def = dept_models.find(dept_model);
    if (def == dept_models.end()) continue;
    std::vector<std::pair<std::string, json::object>> updates;
    // The empty filter reads all departments of the model, not just those the record names, so a
    // selection made on the department's side is cleared too.
    for (const auto& dept : deps_.store->reads().StoredRecords(c, in.project, def->second, {})) {
      const std::optional<json::array> settings =
          errors::WithCode(errors::codes::kWriteFailed, [&] { return WithoutRecord(dept, in.table_id, in.id); });
      // Departments that did not list the record give no settings and are not written.
      if (settings)
        updates.emplace_back(TextIn(dept, "id"), json::object{{"tableDataSetting", json::Marshal(*settings)}});
    }
    deps_.store->departments().WriteColumns(c, in.project, dept_model, updates);
  }
}

}  // namespace record::write::logic
