// GetData: one record of a model as the record cache keeps it, with its relations, label,
// parent references, department links and feature settings; and the model reads that
// GetData and QueryData share.
#include <set>
#include <string>

#include "core/acquisition/annotate/annotate.h"
#include "core/acquisition/convention.h"
#include "core/acquisition/data_local_acquire.h"
#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "lib/entity/kinds.h"
#include "lib/util/loose_values.h"

namespace acquisition::logic {

namespace {

// An empty string is blank too, because find_first_not_of then also answers npos.
bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

// Refuses a model id before any other read uses it. A blank id fails without a query; an id that
// matches no model fails after a probe that asks for one row and its id alone.
void DataLocalAcquire::CheckModel(const ctx::Context& c, std::string_view project, std::string_view table) const {
  if (IsBlank(table)) throw errors::New400Response(frame::codes::kBlankModelID, "表id为空");
  db::QueryOption q;
  q.filter = json::object{{"id", table}};
  q.project = json::object{{"id", 1}};
  q.limit = 1;
  std::vector<entity::Row> rows;
  x_.models->Query(c, project, q, &rows);
  if (rows.empty()) {
    throw errors::New400ErrResponse(frame::codes::kNoSuchModel, json::object{{"id", table}}, "表ID %s 不存在", table);
  }
}

// A missing model gives an empty object, not an error, so callers that need the model to exist run
// CheckModel first.
json::object DataLocalAcquire::ReadModel(const ctx::Context& c, std::string_view project, std::string_view table,
                                         json::object projection) const {
  db::QueryOption q;
  q.filter = json::object{{"id", table}};
  q.project = std::move(projection);
  std::vector<entity::Row> rows;
  x_.models->Query(c, project, q, &rows);
  if (rows.empty()) return {};
  return entity::TableSchema().FromEntity(rows.front());
}

ColumnMap DataLocalAcquire::ReadColumns(const ctx::Context& c, std::string_view project,
                                        std::string_view table) const {
  return ColumnsOf(ReadModel(c, project, table, json::object{{"schema", 1}}));
}

std::vector<std::string> DataLocalAcquire::DeptTables(const ctx::Context& c, std::string_view project) const {
  std::vector<std::string> ids;
  for (const auto& model : x_.models->GetDeptTypeTable(c, project)) {
    if (const json::string* id = TextOf(model, "id")) ids.emplace_back(*id);
  }
  return ids;
}

// Takes one record id or an array of ids as assets: GetData passes a single id, QueryData the ids
// of a whole list. Both project "tableData", the member that ties a row to its asset.
std::map<std::string, json::object, std::less<>> DataLocalAcquire::AssetRows(
    const ctx::Context& c, std::string_view project, const json::object& model, json::value assets,
    json::object projection) const {
  db::QueryOption q;
  q.project = std::move(projection);
  q.filter = json::object{{"tableData", std::move(assets)}, {"tableInfo", model.contains("id") ? model.at("id") : ""}};
  return IndexByAsset(x_.table_records->Query(c, project, "", model, std::move(q)));
}

// The order matters: the model gives the relations the record read needs, the loop rewrites the
// stored columns, and "_table", the department links and "_settings" are written after it so that
// they are not walked as columns.
std::string DataLocalAcquire::GetData(const ctx::Context& c, std::string_view project, std::string_view table,
                                      std::string_view id, Result result) {
  CheckModel(c, project, table);
  const json::object model =
      ReadModel(c, project, table, json::object{{"schema", 1}, {"permission", 1}, {"function", 1}, {"showField", 1}});
  const Relations relations = RelationsOf(model);
  const std::string label = LabelField(model);
  json::object record = x_.table_data->Get(c, project, table, id, model, relations.targets);
  const FieldMap parents = x_.table_data->GetParentRecordFieldMap(model);
  const std::string model_id = TextOf(model, "id") ? std::string(*TextOf(model, "id")) : std::string();
  const ColumnMap columns = ReadColumns(c, project, model_id);
  const std::vector<std::string> dept_list = DeptTables(c, project);
  const std::set<std::string, std::less<>> dept_tables(dept_list.begin(), dept_list.end());
  // Passed on negated: when a department-type model has the id "department", the department lists
  // in a warning stay as stored ids.
  const bool has_department_model = dept_tables.contains("department");
  const FieldMap dept_fields = x_.table_data->GetNewTableDeptFieldMap(dept_tables, model);

  DepartmentLinks links;
  // The keys are gathered before the walk because the body erases members and may add "_parent"
  // and "_label".
  for (const auto& key : KeysOf(record)) {
    json::value& stored = record.at(key);
    if (relations.warning_fields.contains(key) && stored.is_object()) {
      ResolveWarningPeople(*x_.warning_people, c, project, stored.get_object(), !has_department_model);
    }
    // A zero time is dropped before the later steps, so it yields no label, parent reference or
    // department link.
    if (IsZeroTime(stored)) {
      record.erase(key);
      continue;
    }
    // This has to be a copy: the next line overwrites the member, and adding "_parent" can move
    // the members that a reference points into. For "[1,2]" in an array column the record gets the
    // list, while the later steps still see the text.
    const json::value v = stored;  // as read: "_parent", "_label" and the links take it
    record.at(key) = DecodedColumn(columns, key, v);
    if (auto parent = parents.find(key); parent != parents.end()) AppendParents(record, parent->second, v);
    if (key == label) record["_label"] = v;
    if (auto dept = dept_fields.find(key); dept != dept_fields.end()) links.Add(dept->second, v);
  }
  record["_table"] = model_id;
  links.WriteTo(record, x_.table_data->GetNewDeptIDTableDeptFieldMap(dept_tables, model));

  // A record without an id gets no "_settings" at all; one with an id but no per-asset row gets an
  // empty object.
  if (const json::value* record_id = record.if_contains("id"); record_id && !record_id->is_null()) {
    json::object projection{{"tableData", 1}};
    for (const auto& f : FeaturesOf(model)) projection[f] = 1;
    auto rows = AssetRows(c, project, model, *record_id, std::move(projection));
    // An id that is no string is looked up by its JSON text, so the number 7 is searched as "7".
    const std::string key = record_id->is_string() ? std::string(record_id->get_string()) : json::Marshal(*record_id);
    auto row = rows.find(key);
    record["_settings"] = row == rows.end() ? json::object() : SettingsOf(row->second);
  }
  return Answer(record, result);
}

}  // namespace acquisition::logic
