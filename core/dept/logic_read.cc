// Department reads: one department within the caller's scope, the expansion of id lists,
// and the department list query with its scope and relation rewrites.
#include <algorithm>
#include <set>

#include "core/dept/logic_impl.h"
#include "core/dept/store.h"
#include "core/frame/errors.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_positions.h"

namespace dept::logic {

namespace {

using util::query::FilterPosition;
using util::query::IdCondition;
// Department ids from the users of a "usersId" condition, and from the records of a
// department-type model of a "tableDataId" condition.
using Resolve = std::function<json::array(const std::vector<std::string>& users)>;
using ResolveRecords = std::function<json::array(const std::string& model, const std::vector<std::string>& records)>;

const entity::Schema& DeptKind() { return entity::DeptSchemaNoStruct(); }

// Applied to keys after the rewrite, so "parentId" in its usual forms has already become "parent"
// by then.
bool IsDeptColumn(std::string_view column) { return DeptKind().Table().FindColumn(column) != nullptr; }

// True as soon as one key starts with "$": {"$in":["a"]} qualifies, while {} and {"id":"a"} do
// not. The test for an empty key guards the access to its first character.
bool HasOperator(const json::object& doc) {
  return std::any_of(doc.begin(), doc.end(), [](const auto& m) { return !m.key().empty() && m.key()[0] == '$'; });
}

// One condition document: "usersId" and "tableDataId" (with the "tableId" of its model)
// to department ids, "parentId" to the stored "parent".
std::vector<IdCondition> RewriteDoc(json::object& doc, json::object& projection, const Resolve& resolve,
                                    const ResolveRecords& resolve_records) {
  // Id conditions are collected here and returned with their operators, while doc itself just
  // loses the keys they came from.
  std::vector<IdCondition> out;
  if (const json::value* users = doc.if_contains("usersId")) {
    projection["users.id"] = 1;
    projection["users.name"] = 1;
    // Each operator keeps its place and has its user ids replaced by department ids. The key is
    // erased after the loop because users points into doc.
    for (const auto& [op, ids] : util::query::RelatedIdLists("usersId", *users)) out.push_back({op, resolve(ids)});
    doc.erase("usersId");
  }
  if (const json::value* records = doc.if_contains("tableDataId")) {
    projection["tableData.id"] = 1;
    projection["tableData.name"] = 1;
    // Without its model the condition could only drop out, which would widen the list.
    const json::value* model = doc.if_contains("tableId");
    if (model == nullptr || !model->is_string() || model->get_string().empty()) {
      util::query::FailFilter("tableDataId needs the text tableId of its model");
    }
    const std::string model_id(model->get_string());
    for (const auto& [op, ids] : util::query::RelatedIdLists("tableDataId", *records)) {
      out.push_back({op, resolve_records(model_id, ids)});
    }
    // tableId goes together with the condition it belongs to. A tableId without tableDataId is not
    // removed here and so meets the column check under its own name.
    doc.erase("tableDataId");
    doc.erase("tableId");
  }
  if (json::value* parent = doc.if_contains("parentId")) {
    projection["parent.id"] = 1;
    projection["parent.name"] = 1;
    // {"parentId":"a"} becomes {"parent":"a"}, and {"parentId":{"$in":["a"]}} becomes
    // {"parent":{"$in":["a"]}}. Any other value, such as a number or an object without an
    // operator, stays under "parentId".
    if (parent->is_string() || (parent->is_object() && HasOperator(parent->get_object()))) {
      // The value is moved out first because parent points into doc, and erasing the key destroys
      // what it points at.
      json::value moved = std::move(*parent);
      doc.erase("parentId");
      doc["parent"] = std::move(moved);
    }
  }
  return out;
}

// Two users in the same department give two links but one id; the order of first appearance is
// kept.
json::array DeptIdsOf(const std::vector<entity::Row>& links) {
  json::array out;
  std::set<std::string, std::less<>> seen;
  for (const auto& l : links) {
    std::string id = l.Text("departmentId");
    if (seen.insert(id).second) out.emplace_back(std::move(id));
  }
  return out;
}

// An empty list gives an empty array, so a condition built from it is kept and not dropped.
json::array IdArray(const std::vector<std::string>& texts) {
  json::array out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

}  // namespace

// The scope is tested before the department is read. An id outside the scope and an unknown id
// both give {}, so the answer does not reveal which of the two it was.
json::object Depts::Get(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                        const std::string& id) const {
  if (!Unrestricted(c, project, acting_user)) {
    const std::vector<std::string> permitted = deps_.store->GetFilterDeptIDs(c, project, acting_user);
    if (std::find(permitted.begin(), permitted.end(), id) == permitted.end()) return {};
  }
  const entity::Row row = deps_.store->Get(c, project, id);
  if (row.Text("id").empty()) return {};
  return DeptKind().FromEntity(row);
}

json::object Depts::RecursionFindDept(const ctx::Context& c, const std::string& project,
                                      const std::vector<std::string>& ids) const {
  return {{"data", IdArray(deps_.store->Expand(c, project, ids))}};
}

// Works in a fixed order: a trial rewrite on a copy, the caller's scope, the real rewrite with its
// reads, the times, and then the store's query. The trial comes first so that a bad filter fails
// before any database work.
DeptList Depts::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      db::QueryOption* option) const {
  json::object& filter = option->filter;
  json::object& projection = option->project;
  {
    // The forms the rewrites refuse and keys of no column fail before anything is read.
    json::object checked = filter;
    // Takes the projection keys that the trial rewrite adds, so the caller's projection stays
    // untouched until the real one.
    json::object unused;
    // Refusing a missing resolver here is what lets depts_of_records below use deps_.records
    // without a check, since both passes meet the same tableDataId conditions.
    const ResolveRecords no_records = [&](const std::string&, const std::vector<std::string>&) {
      if (!deps_.records) util::query::FailFilter("tableDataId cannot be resolved here");
      return json::array();
    };
    util::query::RewriteAtPositions(checked, [&](json::object& doc, FilterPosition) {
      return RewriteDoc(
          doc, unused, [](const std::vector<std::string>&) { return json::array(); }, no_records);
    });
    // The check runs on the rewritten copy; on the original, "usersId" and "tableDataId" would be
    // held against the columns although they are resolved and removed.
    util::query::CheckFilterColumns(checked, IsDeptColumn);
    for (const char* time : {"createTime", "modifyTime"}) {
      // The conversion is tried on the copy, and its result is used just to refuse a text that is
      // no time; the filter itself is converted further down.
      if (json::value* t = checked.if_contains(time); t && !util::query::ReadConditionTimesAll(t)) {
        throw errors::Wrap400Err(
            std::make_exception_ptr(std::invalid_argument(std::string(time) + " holds a text that is no time")),
            frame::codes::kBadTimeText);
      }
    }
  }
  // A caller permitted a and b gets {"id":{"$in":["a","b"]}} added. It is joined as a conjunct
  // because assigning filter["id"] would overwrite an id condition the caller sent. A caller with
  // no departments still gets the condition, with an empty list.
  if (!Unrestricted(c, project, user_id)) {
    json::object scope{{"id", json::object{{"$in", IdArray(deps_.store->GetFilterDeptIDs(c, project, user_id))}}}};
    deps_.store->CheckCondition(scope);
    util::query::AddConjunct(filter, std::move(scope));
  }
  if (!filter.empty()) {
    util::query::ForEachKeyAtPositions(filter, [&](std::string_view key) {
      // A filter on "users.name" also puts "users.name" into the projection, so the relation it
      // filters on is asked for too.
      for (const char* relation : {"node.", "parent.", "users."}) {
        if (key.find(relation) != std::string_view::npos) projection[key] = 1;
      }
    });
    const Resolve depts_of = [&](const std::vector<std::string>& users) {
      return errors::WithCode(frame::codes::kDeptUsersUnread,
                              [&] { return DeptIdsOf(deps_.store->QueryDeptUser(c, project, users)); });
    };
    const ResolveRecords depts_of_records = [&](const std::string& model_id, const std::vector<std::string>& ids) {
      // No such model: no department holds its records.
      const std::optional<json::object> model = deps_.records->Model(c, project, model_id);
      // The empty array keeps the condition in the filter with no ids. Model is read outside
      // WithCode, so a failure there keeps its own code, while one in Departments gets
      // kLinksUnread.
      if (!model) return json::array();
      return errors::WithCode(frame::codes::kLinksUnread, [&] {
        return IdArray(deps_.records->Departments(c, project, IdArray(ids), *model));
      });
    };
    // The second pass runs the same rewrite with resolvers that read, and now writes to the
    // caller's projection.
    util::query::RewriteAtPositions(filter, [&](json::object& doc, FilterPosition) {
      return RewriteDoc(doc, projection, depts_of, depts_of_records);
    });
    for (const char* time : {"createTime", "modifyTime"}) util::query::ReadConditionTimes(filter.if_contains(time));
  }
  // The store gets the option after all rewrites. The count comes from the page as the store
  // reports it and is not derived from the number of rows.
  store::DeptPage page = deps_.store->Query(c, project, *option);
  DeptList out;
  out.count = page.count;
  for (const auto& row : page.rows) out.depts.push_back(DeptKind().FromEntity(row));
  return out;
}

}  // namespace dept::logic
