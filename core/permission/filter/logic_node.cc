// Node filters: the cached "nodeInUser" of the login context, or the same filter computed
// from the user's settings and built-in departments when nothing is cached.
#include <algorithm>

#include "core/dept/logic.h"
#include "core/permission/errors.h"
#include "core/permission/logic_impl.h"
#include "core/permission/filter/logic_support.h"
#include "core/permission/store/store.h"
#include "lib/db/client.h"
#include "lib/db/condition.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"

namespace permission::logic {

using namespace detail;

namespace detail {

// The callers below take the id out of each record, so it is added to a projection that names
// other fields. An empty projection is left alone, since adding the id would turn it into a
// projection of that one field.
std::vector<json::object> ReadAsRoot(const StoredRecords& records, const ctx::Context& c, const std::string& project,
                                     const std::string& table, db::QueryOption option) {
  if (!option.project.empty()) option.project["id"] = 1;
  return records.Query(c, project, table, std::move(option));
}

// A null ids pointer reads without an id condition, which is how CompleteModels goes through the
// records of a model.
std::vector<json::object> ReadAsRoot(const StoredRecords& records, const ctx::Context& c, const std::string& project,
                                     const std::string& table, const std::vector<std::string>& fields,
                                     const json::value* ids) {
  db::QueryOption option;
  for (const auto& f : fields) option.project[f] = 1;
  if (ids != nullptr) option.filter["id"] = *ids;
  return ReadAsRoot(records, c, project, table, std::move(option));
}

// Only a missing value, null and the empty text count as empty. An empty list, 0 or false counts
// as a value, so a record holding one is not taken to be without a department.
bool IsEmptyValue(const json::value* v) {
  return v == nullptr || v->is_null() || (v->is_string() && v->get_string().empty());
}

// Extends the filter so that records without a department are included. A model with no department
// field is opened as a whole; otherwise the ids of its records whose department fields are all
// empty are added. An entry [a] and a record b without a department give [a,b]. Entries already
// open as a whole stay untouched.
void CompleteModels(const StoredRecords& records, const ctx::Context& c, const std::string& project,
                    const std::vector<ModelFields>& models, NodeFilter& filter, bool keep_empty) {
  auto without_department = [&](const ModelFields& m) {
    json::array ids;
    for (const auto& record : ReadAsRoot(records, c, project, m.table_id, m.fields)) {
      // The test is true for an empty field list too, but both branches below deal with that case
      // before they call this function.
      const bool none = std::all_of(m.fields.begin(), m.fields.end(),
                                    [&](const std::string& f) { return IsEmptyValue(record.if_contains(f)); });
      const json::value* id = record.if_contains("id");
      if (none && id != nullptr && !id->is_null()) AppendOnce(ids, *id);
    }
    return ids;
  };
  for (const auto& m : models) {
    FilterTableAndData* entry = FindEntry(filter, m.table_id);
    if (entry != nullptr) {
      // An entry for the whole model already covers its records, so reading them would add
      // nothing.
      if (entry->all) continue;
      if (m.fields.empty()) {
        entry->all = true;
        continue;
      }
      const json::array ids = without_department(m);
      entry = FindEntry(filter, m.table_id);  // the read may not move entries, but stay safe
      for (const auto& id : ids) AppendOnce(entry->data, id);
      continue;
    }
    if (m.fields.empty()) {
      filter.push_back({m.table_id, {}, true});
      continue;
    }
    json::array ids = without_department(m);
    // With keep_empty the model stays in the filter with an empty list; without it, a model that
    // has no such records and no entry is left out.
    if (keep_empty || !ids.empty()) filter.push_back({m.table_id, std::move(ids), false});
  }
}

}  // namespace detail

// Adds one entry or more to out for each item that is an object. A range with a query is run and
// its record ids are stored, a range without a query opens the whole model, and a selection of
// records is passed to the newer analysis. Entries are appended without looking for an earlier one
// of the same table.
void TableDataImpl::AnalyzeFilterDataSettingOld(const ctx::Context& c, const std::string& project,
                                            const json::value* data_setting, NodeFilter* out) const {
  if (data_setting == nullptr || !data_setting->is_array()) return;
  for (const auto& item_value : data_setting->get_array()) {
    if (!item_value.is_object()) continue;
    const json::object& item = item_value.get_object();
    const std::string type = TextOf(item.if_contains("selectType"));
    std::string table;
    if (const json::value* t = item.if_contains("table"); t != nullptr && t->is_object()) {
      table = TextOf(t->get_object().if_contains("id"));
    }
    const json::value* query = item.if_contains("query");
    if (type == "范围定义" && query != nullptr && query->is_object() && !query->get_object().empty()) {
      db::QueryOption range = db::QueryOption::FromJson(*query);
      // Starts as a list and not as the whole model, so a range that matches no record leaves an
      // entry that selects nothing.
      FilterTableAndData entry{table, {}, false};
      // A range whose stored query holds a form the translator drops would read the whole
      // model: it selects nothing instead.
      const std::vector<std::string> dropped = db::DroppedForms(deps_.db->dialect(), range.filter);
      if (!dropped.empty()) {
        logger::Warnf("范围定义查询条件无法执行,表:%s,%s", table, dropped.front());
        out->push_back(std::move(entry));
        continue;
      }
      for (const auto& record : ReadAsRoot(*deps_.records, c, project, table, std::move(range))) {
        const json::value* id = record.if_contains("id");
        if (id != nullptr && !id->is_null()) entry.data.push_back(*id);
      }
      out->push_back(std::move(entry));
    } else if (type == "范围定义") {
      out->push_back({table, {}, true});
    } else if (type == "记录选择") {
      // The newer analysis expects a list of settings, so the single item is wrapped in an array;
      // the null stands for the absent table setting.
      const json::value one = json::array{item_value};
      AnalyzeFilterDataSetting(nullptr, &one, out);
    } else {
      out->push_back({table, {}, true});
    }
  }
}


// Computes the filter from the stored data. The departments linked to the user are widened to
// those below them, and the settings of these departments form one list. The user's own settings
// form another, into which the first is merged before the models are completed. A user that does
// not exist ends in ErrNotFound.
TableDataImpl::Storage TableDataImpl::StoragePath(const ctx::Context& c, const std::string& project,
                                          const std::string& user_id, bool warning_variant) const {
  entity::Row user;
  if (!store_->FindUser(c, project, user_id, &user)) throw errors::ErrNotFound;
  Storage out;
  const std::vector<std::string> linked = store_->UserDepartmentIDs(c, project, user_id);
  if (!linked.empty()) {
    out.departments = errors::WithAnswer(400, permission::codes::kDeptsBelowUnread, [&] {
      return dept::logic::RecursionFindAssetByDept(c, project, *deps_.db, linked);
    });
  }
  NodeFilter departments;
  for (const auto& dept : store_->DeptDocs(c, project, ToArray(out.departments))) {
    // A setting that cannot be analysed in one department fails the whole computation with a 400
    // answer; the department is not skipped.
    errors::WithAnswer(400, permission::codes::kDeptDataSettingsUnread, [&] {
      AnalyzeFilterDataSettingOld(c, project, dept.if_contains("dataSetting"), &departments);
    });
  }
  out.user = entity::UserSchema().FromEntity(user);
  const json::object& doc = out.user;
  AnalyzeFilterDataSetting(doc.if_contains("tableSetting"), doc.if_contains("tableDataSetting"), &out.filter);
  // With onlyNode the user's own settings stand alone: the department entries collected above are
  // dropped and no model is completed. The department ids are still returned in the result.
  if (BoolOf(doc.if_contains("onlyNode"))) return out;

  // The user's own entries stay: the department entries merge into them, those of other
  // models follow, and the completion runs over the whole list, as the login context has it.
  MergeDepartmentEntries(out.filter, departments, true);
  std::vector<ModelFields> models;
  // The department field is read from "schema", which the model list answers only when asked.
  db::QueryOption all_models;
  all_models.project = {{"id", 1}, {"schema", 1}};
  all_models.sort = {{"id", 1}};  // one order of the completed entries, whatever the engine
  // The list is read as the root user, whom filterPermission does not narrow, so the completion
  // runs over the models of the project and not just those this user may see.
  for (const auto& model : QueryTableSchema(c, project, deps_.root_user, all_models).records) {
    ModelFields m{TextOf(model.if_contains("id")), {}};
    // A model without a department field keeps an empty field list, which CompleteModels takes as
    // the sign to open the whole model.
    if (std::string field = store::TableData::GetTableDeptField(model); !field.empty()) m.fields.push_back(field);
    models.push_back(std::move(m));
  }
  // The warning variant leaves out models for which no record was found, while the normal one
  // keeps them with an empty list.
  CompleteModels(*deps_.records, c, project, models, out.filter, !warning_variant);
  return out;
}

NodeFilter TableDataImpl::GetFilterIDsOld(const ctx::Context& c, const std::string& project,
                                      const std::string& user_id) const {
  return StoragePath(c, project, user_id, false).filter;
}

namespace {

// A failed cache read is answered as a 400 with its own code, so it is not mistaken for a context
// that is absent.
json::object CachedContext(const LoginCache& cache, const ctx::Context& c, const std::string& project,
                           const std::string& user_id) {
  return errors::WithAnswer(400, permission::codes::kLoginCacheUnread,
                            [&] { return cache.GetLogin(c, project, user_id); });
}

}  // namespace

// Only a completely empty context leads to the computation from stored data. A context that exists
// but has no "nodeInUser" is still answered from the cache.
NodeFilter TableDataImpl::GetFilterIDs(const ctx::Context& c, const std::string& project,
                                   const std::string& user_id) const {
  const json::object info = CachedContext(*deps_.login_cache, c, project, user_id);
  if (info.empty()) return GetFilterIDsOld(c, project, user_id);
  return NodeFilterAt(info, "nodeInUser");
}

FilterWithDept TableDataImpl::GetFilterIDsWithDept(const ctx::Context& c, const std::string& project,
                                               const std::string& user_id) const {
  entity::Row user;
  if (!store_->FindUser(c, project, user_id, &user)) throw errors::ErrNotFound;
  // A user without linked departments gets an empty result before anything is computed, so their
  // own settings do not appear here, unlike in GetFilterIDs.
  if (store_->UserDepartmentIDs(c, project, user_id).empty()) return {};
  Storage s = StoragePath(c, project, user_id, false);
  return {std::move(s.departments), std::move(s.filter)};
}

// Answers from the cached context alone: with an empty context both parts stay empty and nothing
// is computed. Lists of the wrong shape throw std::invalid_argument.
FilterWithDeptMap TableDataImpl::GetFilterIDsWithDeptV2(const ctx::Context& c, const std::string& project,
                                                    const std::string& user_id) const {
  const json::object info = CachedContext(*deps_.login_cache, c, project, user_id);
  FilterWithDeptMap out;
  if (const json::value* node = info.if_contains("nodeInUser")) out.filter = NodeFilterFromJson(*node);
  if (const json::value* lists = info.if_contains("departmentIDList"); lists != nullptr && !lists->is_null()) {
    if (!lists->is_object()) throw std::invalid_argument("departmentIDList is not an object");
    for (const auto& [model, ids] : lists->get_object()) {
      if (!ids.is_null() && !ids.is_array()) throw std::invalid_argument("departmentIDList member is not a list");
      // Indexing creates the entry before the null test, so a model whose list is null still
      // appears, with no departments. {"m1":null,"m2":["d1"]} gives m1 an empty list and m2 the
      // list ["d1"].
      auto& texts = out.departments[std::string(model)];
      if (ids.is_null()) continue;
      for (const auto& id : ids.get_array()) {
        if (!id.is_string()) throw std::invalid_argument("department id is not a text");
        texts.emplace_back(id.get_string());
      }
    }
  }
  return out;
}

}  // namespace permission::logic
