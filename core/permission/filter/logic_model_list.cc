// The model list and read as a user may see them: the models the user created and the
// existing models its login context grants; administrators and the root user see every
// model. The models are answered in the table-data form of lib/entity/model_document.h.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame/errors.h"
#include "core/role/reads.h"
#include "core/permission/logic_impl.h"
#include "core/permission/store/store.h"
#include "lib/db/client.h"
#include "lib/entity/model_document.h"
#include "lib/entity/to_string.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_rewrite.h"
#include "lib/util/relation_keys.h"

namespace permission::logic {

namespace model_list_detail {

// Appends the ids as text in the order first seen. A document without an id is skipped. With ids
// ["a"] and models b, a, b the result is ["a","b"]. The search is linear, so the cost grows with
// the square of the number of ids. filterPermission calls it twice on one list, which keeps a
// model that is both created and granted from appearing twice.
void AddIDsOnce(std::vector<std::string>& ids, const std::vector<json::object>& models) {
  for (const auto& m : models) {
    const json::value* id = m.if_contains("id");
    if (!id) continue;
    std::string text = entity::ToString(*id);
    bool known = false;
    for (const auto& x : ids) known = known || x == text;
    if (!known) ids.push_back(std::move(text));
  }
}

// The filter keys of the model list that name a creator, and its time columns.
constexpr std::array<util::query::RelationKey, 1> kCreatorKey = {{{"creatorId", "creator"}}};
constexpr std::array<std::string_view, 3> kTimeKeys = {"createTime", "modifyTime", "createTime_default"};

// A context without the member, or with one that is no array, means no grants and is not an error.
// The ids are passed on as stored, including duplicates and ids of deleted models, so callers have
// to check that the models exist.
std::vector<std::string> PermittedModels(const json::object& login) {
  std::vector<std::string> ids;
  const json::value* p = login.if_contains("tableFilterPermission");
  if (p == nullptr || !p->is_array()) return ids;
  for (const auto& v : p->get_array()) ids.push_back(entity::ToString(v));
  return ids;
}

}  // namespace model_list_detail

using namespace model_list_detail;

// True means that the user may see no model and the caller must not run the query, which is then
// still unchanged. False means that the query can run, narrowed where needed. Root and
// administrators return before the login context is read, so they need none.
bool TableDataImpl::filterPermission(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                 db::QueryOption& query) const {
  if (IsRoot(user_id) || deps_.admins->IsAdmin(c, project, user_id)) return false;
  json::object login;
  login = errors::WithCode(frame::codes::kLoginContextFailed, [&] { return GetCurrentUserInfo(c, project, user_id); });
  std::vector<std::string> ids;
  db::QueryOption created;
  created.filter = json::object{{"creator", user_id}};
  created.project = json::object{{"id", 1}};
  AddIDsOnce(ids, deps_.models->Query(c, project, created));
  json::array granted;
  for (auto& id : PermittedModels(login)) granted.emplace_back(std::move(id));
  // Without grants the second query is skipped, so no condition with an empty id list is sent.
  if (!granted.empty()) {
    db::QueryOption existing;
    // Looking the granted ids up among the stored models drops those that are gone: grants "m2"
    // and "gone" leave "m2".
    existing.filter = json::object{{"id", std::move(granted)}};
    existing.project = json::object{{"id", 1}};
    AddIDsOnce(ids, deps_.models->Query(c, project, existing));
  }
  if (ids.empty()) return true;
  // The ids are joined to the caller's filter by "and", so a caller can narrow the visible set but
  // not widen it. {"id":"m-own"} with the permitted id m-granted becomes
  // {"$and":[{"id":"m-own"},{"id":{"$in":["m-granted"]}}]}, which matches nothing.
  util::query::RelateFieldQueryToIDQuery(query.filter, "and", "$in", ids);
  return false;
}

// The query is both input and output: the rewritten filter and the extended projection stay in it
// for the caller. The two reads below work on copies, so their own projections do not show there.
Records TableDataImpl::QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                    db::QueryOption& query) const {
  if (filterPermission(c, project, user_id, query)) return {};
  if (!query.filter.empty()) {
    // The projection goes in too, because the rewrite adds the creator columns to it.
    util::query::MoveRelationIds(query.filter, kCreatorKey, query.project);
    // The keys are looked up in the top level of the filter only; a time nested under "$or" keeps
    // its text.
    for (std::string_view key : kTimeKeys) util::query::ReadConditionTimes(query.filter.if_contains(key));
  }
  // Copied before "function" is added below, so it records what the caller asked for. The final
  // reduction uses it to leave "function" out of the answer when only the reads needed it.
  json::object requested = query.project;
  requested["id"] = 1;
  requested["title"] = 1;
  query.project["function"] = 1;

  // The page's feature lists first: their union names the feature columns to read.
  db::QueryOption features_read = query;
  features_read.project = json::object{{"function", 1}};
  // The total is taken from the page read, so counting here would be wasted work.
  features_read.with_count = false;
  const json::object definition{{"id", ""},
                                {"function", entity::ModelFeatureUnion(deps_.models->Query(c, project, features_read))}};

  db::QueryOption page_read = query;
  page_read.project = requested;
  // The reduction needs the feature list of each model to tell its features from those of the
  // other models on the page.
  page_read.project["function"] = 1;
  Records out;
  out.total = deps_.models->QueryDynamic(c, project, page_read, definition, &out.records);
  for (auto& doc : out.records) entity::ReduceModelDocument(doc, &requested, entity::kTableDataModelForm);
  return out;
}

// An empty object means that the user may not see the model or that it does not exist for them.
// Root and administrators skip this check, so for them a missing model surfaces as the error of
// GetDynamic.
json::object TableDataImpl::GetTableSchema(const ctx::Context& c, const std::string& project, const std::string& model_id,
                                       const std::string& user_id) const {
  if (!IsRoot(user_id) && !deps_.admins->IsAdmin(c, project, user_id)) {
    const std::vector<std::string> permitted = PermittedModels(GetCurrentUserInfo(c, project, user_id));
    int64_t readable = store_->CountModels(c, project, json::object{{"id", model_id}, {"creator", user_id}});
    // A grant matters only when the user did not create the model. The second count confirms that
    // the granted model still exists; without it a stale grant would reach GetDynamic and end in
    // an error.
    if (readable == 0 && std::find(permitted.begin(), permitted.end(), model_id) != permitted.end()) {
      readable = store_->CountModels(c, project, json::object{{"id", model_id}});
    }
    if (readable == 0) return {};
  }
  json::object doc = deps_.models->GetDynamic(c, project, model_id);
  // The null stands for no projection: the single read keeps the full model, while the list
  // reduces it to the requested fields.
  entity::ReduceModelDocument(doc, nullptr, entity::kTableDataModelForm);
  return doc;
}

}  // namespace permission::logic
