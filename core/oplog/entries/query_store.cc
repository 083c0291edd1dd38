/*
 * Reads pages of log entries and joins the records they refer to. The projection is split first:
 * relation keys leave it, become projections of their own and decide what is joined. After the log
 * rows are read, PageJoin collects the related ids, reads them in batches per relation and
 * attaches the results entry by entry. Query and QueryV2 share this path and differ in the
 * relations they know and in how users are read; QueryGroup skips the join and returns plain
 * documents.
 */
#include "core/oplog/entries/query_store.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/dashboard/reads.h"
#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/oplog/entries.h"
#include "core/oplog/errors.h"
#include "core/setting/reads.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "platform/ops/operations.h"

namespace oplog::store {

namespace {

// The relations a projection may name, in the order their keys are tested and their
// records read.
enum Kind : size_t {
  kUser,
  kConfirmUser,
  kWarning,
  kFlow,
  kDashboard,
  kReport,
  kTable,
  kTableData,
  kDepartment,
  kEvent,
  kEventHandler,
  kNodes,
  // Sizes the arrays indexed by Kind, so it has to stay last.
  kKinds
};

// How one relation key of a projection is treated: whether the log row keeps an id under that
// word, and which fields are read from the related record even if the caller names none.
struct Relation {
  const char* word;
  bool id_column;  // the log keeps the related id in a column of that name
  std::vector<const char*> start;
  bool second_form;  // known to the document form too
};

// Indexed by Kind, so the rows must stand in the enum's order; a row out of place would read one
// relation's ids with another's projection.
const std::array<Relation, kKinds>& Relations() {
  static const std::array<Relation, kKinds> relations = {{
      {"user", true, {"id", "name"}, true},
      {"confirmUser", true, {"id", "name"}, true},
      {"warning", true, {"id"}, true},
      {"flow", true, {"id"}, true},
      {"dashboard", true, {"id", "name"}, true},
      {"report", true, {"id", "name"}, true},
      {"table", true, {"id", "title"}, true},
      {"tableData", true, {"id", "name"}, true},
      {"department", false, {"id", "name"}, false},
      {"event", true, {"id", "name"}, false},
      {"eventHandler", true, {"id", "name"}, false},
      {"nodes", true, {}, true},
  }};
  return relations;
}

using Projections = std::array<json::object, kKinds>;

// Takes the relation keys out of the log projection: each leaves its id column behind and
// gives its relation projection the starting fields and the field after the point.
Projections SplitProjection(json::object& project, bool second_form) {
  Projections out;
  json::object kept;
  for (const auto& [key, value] : project) {
    const std::string_view k = key;
    bool taken = false;
    for (size_t i = 0; i < kKinds && !taken; ++i) {
      const Relation& r = Relations()[i];
      // In the document form such a key is not a relation: "event" stays in the log's own
      // projection with the value the caller gave it.
      if (second_form && !r.second_form) continue;
      const std::string_view word = r.word;
      const bool bare = k == word;
      // The point must follow the whole word and something must follow the point. So
      // "table.schema" belongs to "table", while "tableData.code" fails there, having 'D' where
      // the point should be, and is taken by "tableData".
      const bool dotted = k.size() > word.size() + 1 && k.substr(0, word.size()) == word && k[word.size()] == '.';
      if (!bare && !dotted) continue;
      // The row must still be read with the related id, or there would be nothing to join on. Both
      // "user" and "user.name" therefore leave "user": 1 behind.
      if (r.id_column) kept[word] = 1;
      for (const char* field : r.start) out[i][field] = 1;
      // Written after the starting fields, so the caller's value wins for a field that is in both.
      if (dotted) out[i][k.substr(word.size() + 1)] = value;
      taken = true;
    }
    if (!taken) kept[key] = value;
  }
  project = std::move(kept);
  return out;
}

// Ids in the order first met, each once.
class IdList {
 public:
  void Add(const std::string& id) {
    if (!id.empty() && seen_.insert(id).second) ids_.push_back(id);
  }
  bool empty() const { return ids_.empty(); }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::vector<std::string> ids_;
  std::set<std::string, std::less<>> seen_;
};

// The projection passes through unchanged, so it must include "id" wherever the results are later
// indexed by id.
db::QueryOption ByIds(const std::vector<std::string>& ids, json::object project) {
  json::array list;
  for (const auto& id : ids) list.emplace_back(id);
  db::QueryOption q;
  q.filter = json::object{{"id", json::object{{"$in", std::move(list)}}}};
  q.project = std::move(project);
  return q;
}

// Users are read without their secrets, whatever the projection names.
void DropSecretKeys(json::object& project) {
  for (const char* key : {"password", "oldPwdList", "old_password", "new_password", "password2"}) project.erase(key);
}

// Runs a read under errors::WithCode with the code for what could not be read, and passes its
// result on. The callable should return a value, even if the caller ignores it.
template <class F>
auto Coded(int64_t code, F&& read) {
  return errors::WithCode(code, [&] { return read(); });
}

using RowsById = std::map<std::string, entity::Row, std::less<>>;

// Moves the rows out, so the caller must not use them afterwards. A row without an id is dropped,
// and of several rows with the same id the first stays.
void Index(std::vector<entity::Row>& rows, RowsById& out) {
  for (auto& row : rows) {
    std::string id = row.Text("id");
    if (!id.empty()) out.emplace(std::move(id), std::move(row));
  }
}

// The documents of related records as an entry carries them, each converted once per
// page through the record kind of the log's field for the relation, with that field's
// failure rule: a lenient relation reads as {}, any other failure names the field.
class RelatedDocs {
 public:
  // `index`: the record's place in the entry's list, for a failure of a list relation.
  const json::value& Of(const char* relation, const std::string& id, const entity::Row& related, size_t index = 0) {
    // Keyed by relation as well as id, because one user can be both "user" and "confirmUser" and
    // each is converted through its own field. The relation must name a field of the log schema.
    // The returned reference points into a map and stays valid while further documents are added.
    auto [it, added] = docs_[relation].try_emplace(id);
    if (!added) return it->second;
    const entity::Schema& log = entity::LogSchema();
    const entity::Field& field = *log.FindField(relation);
    try {
      it->second = field.schema().FromEntity(related);
    } catch (const std::exception& e) {
      // The empty slot made above is removed, or the next entry naming this record would take its
      // null for a finished document.
      docs_[relation].erase(it);
      if (field.rule == entity::FieldRule::kRelatedList) log.FailFromIndex(field, index, e.what());
      if (!field.lenient) log.FailFrom(field, e.what());
      return Empty();
    }
    return it->second;
  }

 private:
  static const json::value& Empty() {
    static const json::value empty = json::object();
    return empty;
  }
  // Relation, then record id, to the converted document.
  std::map<std::string, std::map<std::string, json::value, std::less<>>, std::less<>> docs_;
};

// A model's department field: a property of type "array" or "object" whose "relateTo" is
// "Department"; empty when it has none (its schema is read only when the projection
// names "table.schema").
std::string DepartmentField(const json::object& model) {
  const json::value* schema = model.if_contains("schema");
  const json::value* properties =
      schema && schema->is_object() ? schema->get_object().if_contains("properties") : nullptr;
  if (!properties || !properties->is_object()) return {};
  // The first property that fits is used, in the order the schema lists them; later ones are
  // ignored.
  for (const auto& [key, def] : properties->get_object()) {
    if (!def.is_object()) continue;
    const json::value* type = def.get_object().if_contains("type");
    const json::value* relate = def.get_object().if_contains("relateTo");
    if (type && type->is_string() && (type->get_string() == "array" || type->get_string() == "object") && relate &&
        relate->is_string() && relate->get_string() == "Department") {
      return std::string(key);
    }
  }
  return {};
}

// The department ids a record's field holds: its texts (numbers and flags written out,
// objects and nulls skipped), else the "id" texts of its objects. A list stored as JSON
// text reads the same.
std::vector<std::string> DepartmentIdsIn(const json::value* field) {
  std::vector<std::string> out;
  if (!field) return out;
  json::value parsed;
  if (field->is_string()) {
    try {
      parsed = json::Parse(field->get_string());
    } catch (const std::exception&) {
      return out;
    }
    // From here on the parsed copy is read, which is why `parsed` is declared outside the block.
    field = &parsed;
  }
  if (!field->is_array()) return out;
  for (const auto& v : field->get_array()) {
    if (v.is_string()) out.emplace_back(v.get_string());
    else if (v.is_int64()) out.push_back(std::to_string(v.get_int64()));
    else if (v.is_uint64()) out.push_back(std::to_string(v.get_uint64()));
    else if (v.is_double()) out.push_back(json::Marshal(v));
    else if (v.is_bool()) out.emplace_back(v.get_bool() ? "true" : "false");
  }
  // The objects are looked at only if no plain value was found: [7, {"id": "d1"}] gives just "7",
  // while [{"id": "d1"}] gives "d1".
  if (!out.empty()) return out;
  for (const auto& v : field->get_array()) {
    const json::value* id = v.is_object() ? v.get_object().if_contains("id") : nullptr;
    if (id && id->is_string()) out.emplace_back(id->get_string());
  }
  return out;
}

}  // namespace

LogPage LogQuery::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  return Read(c, project, std::move(option), false);
}

LogPage LogQuery::QueryV2(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  return Read(c, project, std::move(option), true);
}

// Grouped rows need not have the shape of a log entry, so no record type is set and no relation is
// joined.
LogPage LogQuery::QueryGroup(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  db::Holder h;
  LogPage page;
  page.count = deps_.db->FindFilter(c, project, deps_.table, std::move(option), &h);
  for (const auto& row : h.rows) page.entries.push_back(logic::RecordDocument(row));
  return page;
}

namespace {

// The related rows a page of entries names: the ids collected from its rows, read per
// relation, and attached to each entry.
class PageJoin {
 public:
  // Keeps references to its arguments, so they must outlive it. Collect has to run before the
  // reads, since they work from the ids it gathers, and ReadLocal before ReadRecords, which looks
  // up the models it loaded. Entry comes after all of them.
  PageJoin(const QueryDeps& deps, const ctx::Context& c, const std::string& project, const Projections& rel,
           bool second_form)
      : deps_(deps), c_(c), project_(project), rel_(rel), second_form_(second_form) {}

  // The ids of every relation the projection names, and the record ids per model.
  void Collect(const std::vector<entity::Row>& rows) {
    for (const auto& row : rows) {
      for (Kind k : {kUser, kConfirmUser, kWarning, kFlow, kDashboard, kReport, kEvent, kEventHandler}) {
        if (Named(k)) ids_[k].Add(row.Text(Relations()[k].word));
      }
      const std::string model_id = row.Text("table");
      // Records live in their model's table, so without a model id there is nowhere to look. The
      // projection must therefore name "table" as well as "tableData" for a record to be read.
      if (!Named(kTable) || model_id.empty()) continue;
      ids_[kTable].Add(model_id);
      const std::string record_id = row.Text("tableData");
      if (record_id.empty() || !Named(kTableData)) continue;
      // Groups the records by model so that each model's table is queried once, whatever the
      // number of entries that point into it.
      auto group = std::find_if(record_groups_.begin(), record_groups_.end(),
                                [&](const auto& g) { return g.first == model_id; });
      if (group == record_groups_.end()) group = record_groups_.insert(record_groups_.end(), {model_id, IdList()});
      group->second.Add(record_id);
    }
  }

  void ReadUsers(const std::vector<json::object>& dept_models) {
    ReadUsers(kUser, frame::codes::kUsersUnread, users_, dept_models);
    ReadUsers(kConfirmUser, codes::kConfirmUsersUnread, confirm_users_, dept_models);
  }

  // Warnings and flows, from the platform's services where they are deployed.
  void ReadRemote() {
    // Stays null when no dependency source is configured; the pointer is held here so that the
    // document outlives both calls below.
    const std::shared_ptr<const json::object> dependency =
        deps_.relations.dependency ? deps_.relations.dependency->Get() : nullptr;
    ReadRemote(kWarning, frame::codes::kWarningsUnread, entity::WarningSchema(), warnings_, dependency.get());
    ReadRemote(kFlow, codes::kFlowsUnread, entity::FlowSchema(), flows_, dependency.get());
  }

  // Dashboards, reports and models.
  void ReadLocal() {
    if (!ids_[kDashboard].empty()) {
      std::vector<entity::Row> found;
      Coded(frame::codes::kDashboardsUnread, [&] {
        return deps_.dashboards->Query(c_, project_, ByIds(ids_[kDashboard].ids(), rel_[kDashboard]), &found);
      });
      Index(found, dashboards_);
    }
    if (!ids_[kReport].empty()) {
      // An unreadable report table gives the entries no report.
      try {
        db::Holder found;
        found.type = &entity::ReportSchema().Table();
        deps_.db->FindFilter(c_, project_, entity::ReportSchema().TableName(),
                             ByIds(ids_[kReport].ids(), rel_[kReport]), &found);
        Index(found.rows, reports_);
      } catch (const std::exception&) {
      }
    }
    if (!ids_[kTable].empty()) {
      std::vector<entity::Row> found;
      db::QueryOption q = ByIds(ids_[kTable].ids(), rel_[kTable]);
      // Unlike the report read above, a failure here ends the whole query with its code.
      Coded(frame::codes::kModelsUnread, [&] { return deps_.models->Query(c_, project_, q, &found); });
      Index(found, models_);
    }
  }

  // Records per model, keyed by model and record id, and their departments per record.
  void ReadRecords() {
    IdList department_ids;
    for (const auto& [model_id, group] : record_groups_) {
      std::string field;
      // Departments hang on the record, not on the entry: they are found only when the model was
      // loaded with its schema and the record itself is read. The document form does not look for
      // them.
      if (!second_form_ && Named(kDepartment)) {
        const auto model = models_.find(model_id);
        if (model != models_.end()) field = DepartmentField(entity::TableSchema().FromEntity(model->second));
      }
      json::object project_records = rel_[kTableData];
      // The id is needed to key the record below, and the department field to find its
      // departments, even if the caller asked for neither.
      project_records["id"] = 1;
      if (!field.empty()) project_records[field] = 1;
      db::Holder found;
      try {
        deps_.db->FindFilter(c_, project_, model_id, ByIds(group.ids(), std::move(project_records)), &found);
      } catch (const std::exception& e) {
        logger::Errorf("查询日志所属的表记录失败:%s", e.what());
        // One model's table failing costs only its own entries their records; the other groups are
        // still read.
        continue;
      }
      for (const auto& row : found.rows) {
        json::object doc = logic::RecordDocument(row);
        const json::value* id = doc.if_contains("id");
        if (!id || !id->is_string()) continue;
        std::pair<std::string, std::string> key{model_id, std::string(id->get_string())};
        if (!field.empty()) {
          // Taken before the document is moved into records_, and stored under a copy of the key,
          // because the last line of the loop moves both away.
          std::vector<std::string> depts = DepartmentIdsIn(doc.if_contains(field));
          for (const auto& d : depts) department_ids.Add(d);
          record_departments_[key] = std::move(depts);
        }
        records_[std::move(key)] = std::move(doc);
      }
    }
    // One read covers the departments of all records on the page; IdList has already removed the
    // repeats.
    if (!department_ids.empty()) {
      db::Holder found;
      found.type = &entity::DeptSchema().Table();
      Coded(frame::codes::kModelsUnread, [&] {
        return deps_.db->FindFilter(c_, project_, entity::DeptSchema().TableName(),
                                    ByIds(department_ids.ids(), rel_[kDepartment]), &found);
      });
      Index(found.rows, departments_);
    }
  }

  // The entry of a row with its related records; each becomes a document once per page
  // through `converted`, every entry getting its own copy.
  json::object Entry(entity::Row& row, RelatedDocs& converted) const {
    const auto attach = [&](json::object& doc, const char* relation, const RowsById& from, const std::string& id) {
      const auto it = from.find(id);
      // When the related record was not found, the field keeps whatever the conversion of the row
      // gave it.
      if (id.empty() || it == from.end()) return;
      doc[relation] = converted.Of(relation, id, it->second);
    };
    const std::pair<std::string, std::string> key{row.Text("table"), row.Text("tableData")};
    // Has to be set before the row is converted, as the conversion takes the record from
    // `carried`. It is a copy, since several entries may refer to the same record.
    if (const auto record = records_.find(key); record != records_.end()) row.carried["tableData"] = record->second;
    json::object doc = entity::LogSchema().FromEntity(row);
    if (!second_form_) attach(doc, "user", users_, row.Text("user"));
    attach(doc, "confirmUser", confirm_users_, row.Text("confirmUser"));
    attach(doc, "warning", warnings_, row.Text("warning"));
    attach(doc, "flow", flows_, row.Text("flow"));
    attach(doc, "dashboard", dashboards_, row.Text("dashboard"));
    attach(doc, "table", models_, key.first);
    attach(doc, "report", reports_, row.Text("report"));
    if (const auto depts = record_departments_.find(key); depts != record_departments_.end()) {
      json::array list;
      for (const auto& d : depts->second) {
        if (const auto it = departments_.find(d); it != departments_.end()) {
          // The list's current size is the place this department will take. Ids without a
          // department are skipped, so with the first of two missing, the second is reported as
          // index 0.
          list.push_back(converted.Of("department", d, it->second, list.size()));
        }
      }
      if (!list.empty()) doc["department"] = std::move(list);
    }
    // The document form's users are kept as whole documents, so they replace the converted "user"
    // here, found by the id that field carries.
    if (second_form_) {
      const json::value* user = doc.if_contains("user");
      const json::value* id = user && user->is_object() ? user->get_object().if_contains("id") : nullptr;
      if (id && id->is_string()) {
        if (const auto it = user_docs_.find(id->get_string()); it != user_docs_.end()) doc["user"] = it->second;
      }
    }
    // Last, so that it also covers the user documents attached above.
    logic::DropUserSecrets(doc);
    return doc;
  }

 private:
  // A relation counts as named once its projection has a field. "nodes" has no starting fields, so
  // naming it alone only keeps its column.
  bool Named(Kind k) const { return !rel_[k].empty(); }

  // Reads the users for one of the two user relations. Results go to `out`, except the document
  // form's "user", which goes to user_docs_ and leaves `out` empty.
  void ReadUsers(Kind k, int64_t code, RowsById& out, const std::vector<json::object>& dept_models) {
    if (ids_[k].empty()) return;
    json::object project_users = rel_[k];
    DropSecretKeys(project_users);
    // Department values sit in different fields in the two forms: in the document form under the
    // id of each department-type model, otherwise in "department".
    if (second_form_) {
      for (const auto& m : dept_models) {
        if (const json::value* id = m.if_contains("id"); id && id->is_string()) project_users[id->get_string()] = 1;
      }
    } else {
      project_users["department"] = 1;
    }
    db::QueryOption q = ByIds(ids_[k].ids(), std::move(project_users));
    if (second_form_ && k == kUser) {
      user::store::UserDocs found = Coded(code, [&] { return deps_.users->QueryV2(c_, project_, std::move(q)); });
      for (auto& d : found.docs) {
        const json::value* id = d.if_contains("id");
        if (id && id->is_string()) user_docs_.emplace(std::string(id->get_string()), std::move(d));
      }
      return;
    }
    user::store::UserRows found = Coded(code, [&] { return deps_.users->Query(c_, project_, std::move(q)); });
    Index(found.rows, out);
  }

  // Shared by warnings and flows: returns without a call when the page has no such ids, no
  // platform client is set, or the service is not deployed. The entries then keep their unjoined
  // value.
  void ReadRemote(Kind k, int64_t code, const entity::Schema& remote_kind, RowsById& out,
                  const json::object* dependency) {
    if (ids_[k].empty() || !deps_.relations.platform || !logic::ServiceDeployed(dependency, Relations()[k].word)) {
      return;
    }
    const json::value query(ByIds(ids_[k].ids(), rel_[k]).ToJson());
    json::value docs;
    Coded(code, [&] {
      platform::ops::Operations ops = *deps_.relations.platform;
      if (k == kWarning) ops.QueryWarn(c_, project_, "", "", query, &docs);
      else ops.QueryFlow(c_, project_, query, &docs);
      // Only gives Coded something to return; the result itself is in `docs`.
      return 0;
    });
    // An answer that is not a list counts as no records found, not as a failure.
    if (!docs.is_array()) return;
    std::vector<entity::Row> found;
    for (const auto& d : docs.get_array()) {
      if (d.is_object()) found.push_back(remote_kind.ToEntity(d.get_object()));
    }
    Index(found, out);
  }

  const QueryDeps& deps_;
  const ctx::Context& c_;
  const std::string& project_;
  const Projections& rel_;
  const bool second_form_;

  std::array<IdList, kKinds> ids_;
  // A vector rather than a map, so that the models are read in the order the page first names
  // them.
  std::vector<std::pair<std::string, IdList>> record_groups_;  // model id -> record ids
  RowsById users_, confirm_users_, warnings_, flows_, dashboards_, reports_, models_, departments_;
  std::map<std::string, json::object, std::less<>> user_docs_;
  // Keyed by model id and record id together, because a record id is only looked up within its
  // model's table.
  std::map<std::pair<std::string, std::string>, json::object> records_;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> record_departments_;
};

}  // namespace

LogPage LogQuery::Read(const ctx::Context& c, const std::string& project, db::QueryOption option,
                       bool second_form) const {
  const auto& kind = entity::LogSchema();
  std::vector<json::object> dept_models;
  // Needed later for the users' projection: the ids of these models are field names on the user
  // documents.
  if (second_form) dept_models = deps_.models->GetDeptTypeTable(c, project);

  // Rewrites option.project in place, so it must run before the option is moved into the query;
  // the relation keys would otherwise be sent to the log table as columns.
  Projections rel = SplitProjection(option.project, second_form);
  // A grouped query is left without the id, which would otherwise be added to a projection meant
  // for groups.
  if (option.group_by.empty()) option.project["id"] = 1;
  option.project.erase("uid");
  option.project.erase("logObj");
  // Read now because the option is moved away by the query below.
  const bool without_body = option.without_body.value_or(false);

  db::Holder h;
  h.type = &kind.Table();
  LogPage page;
  page.count = deps_.db->FindFilter(c, project, deps_.table, std::move(option), &h);
  // Only the count was asked for, so the related reads are skipped.
  if (without_body) return page;

  PageJoin join(deps_, c, project, rel, second_form);
  join.Collect(h.rows);
  join.ReadUsers(dept_models);
  join.ReadRemote();
  join.ReadLocal();
  join.ReadRecords();
  // Shared by the whole page, so a user named by fifty entries is converted once and copied fifty
  // times.
  RelatedDocs converted;
  for (auto& row : h.rows) page.entries.push_back(join.Entry(row, converted));
  return page;
}

}  // namespace oplog::store
