// The model list and read as a user may see them: visibility, the filter keys of the
// catalog, the creator and the times, the two reads of a page under the union of its
// feature lists, the clean-up and the global warning rules.
#include <string>
#include <vector>

#include "core/frame/errors.h"
#include "core/model/face/model_document.h"
#include "core/model/logic_impl.h"
#include "core/model/read/model_reads.h"
#include "core/model/store/store.h"
#include "core/role/logic.h"
#include "core/permission/logic.h"
#include "lib/entity/kinds.h"
#include "lib/entity/to_string.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_rewrite.h"
#include "lib/util/relation_keys.h"

namespace model::logic {

namespace logic_read_detail {

// The login context could not be read for the visibility filter.
// The filter keys naming a model's catalog or creator.
constexpr util::query::RelationKey kRelatedKeys[] = {{"catalogId", "catalog"}, {"creatorId", "creator"}};

std::vector<std::string> TextsAt(const json::object& doc, std::string_view key) {
  std::vector<std::string> out;
  const json::value* v = doc.if_contains(key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->get_array()) out.push_back(entity::ToString(e));
  return out;
}

}  // namespace logic_read_detail

using namespace logic_read_detail;

ModelReads::ModelReads(const Settings& settings, const Deps& deps) : settings_(settings), deps_(deps) {}

bool ModelReads::IsRootOrAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  if (!settings_.root_user.empty() && user_id == settings_.root_user) return true;
  const json::object answer = deps_.roles->AdminRoleCheck(c, project, user_id);
  const json::value* admin = answer.if_contains("data");
  return admin && admin->is_bool() && admin->get_bool();
}

bool ModelReads::filterPermission(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                  db::QueryOption& query) const {
  // The root user sees every model, also without a user row that makes it an administrator.
  if (IsRootOrAdmin(c, project, user_id)) return false;
  json::object login;
  login = errors::WithCode(frame::codes::kLoginContextFailed, [&] {
    return deps_.permissions->GetCurrentUserInfo(c, project, user_id);
  });
  const std::vector<std::string> ids = deps_.store->GetFilterIDs(c, project, user_id, login);
  if (ids.empty()) return true;
  util::query::RelateFieldQueryToIDQuery(query.filter, "and", "$in", ids);
  return false;
}

Page ModelReads::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       db::QueryOption query) const {
  if (filterPermission(c, project, user_id, query)) return {};
  if (!query.filter.empty()) {
    // A filter's "$and" or "$or" that is no list reaches the store as it came.
    util::query::MoveRelationIds(query.filter, kRelatedKeys, query.project, util::query::PlainValue::kStays,
                                 util::query::NonList::kPassed);
    util::query::ReadConditionTimes(query.filter.if_contains("createTime"));
    util::query::ReadConditionTimes(query.filter.if_contains("modifyTime"));
  }
  json::object keep = query.project;
  keep["id"] = 1;
  keep["title"] = 1;

  // The page's feature lists first: their union names the feature columns to read.
  db::QueryOption features_read = query;
  features_read.project = json::object{{"function", 1}};
  features_read.with_count = false;
  std::vector<entity::Row> rows;
  deps_.store->Query(c, project, features_read, &rows);

  db::QueryOption page_read = query;
  page_read.project = keep;
  page_read.project["function"] = 1;
  const json::object page_definition{{"id", ""}, {"function", FeatureUnion(rows)}};
  Page page;
  page.total = deps_.store->QueryDynamic(c, project, page_read, page_definition, &page.models);
  json::array page_ids;
  for (auto& doc : page.models) {
    CleanModelDocument(doc, &keep);
    doc.erase("statusList");
    if (const json::value* id = doc.if_contains("id")) page_ids.push_back(*id);
  }
  if (page.models.empty()) return page;

  // The rules that name a model of the page, fetched once for the whole page.
  json::array taken;
  for (const auto& rule : GlobalRules(c, project)) {
    const json::value* tags = rule.is_object() ? rule.get_object().if_contains("range") : nullptr;
    tags = tags && tags->is_object() ? tags->get_object().if_contains("tags") : nullptr;
    if (!tags || !tags->is_array()) continue;
    bool names_page = false;
    for (const auto& entry : tags->get_array()) {
      const json::value* table = entry.is_object() ? entry.get_object().if_contains("table") : nullptr;
      const json::value* id = table && table->is_object() ? table->get_object().if_contains("id") : nullptr;
      for (const auto& page_id : page_ids) names_page = names_page || (id && *id == page_id);
    }
    if (names_page) taken.push_back(rule);
  }
  for (auto& doc : page.models) MergeGlobalRuleMulti(doc, taken);
  return page;
}

json::object ModelReads::Get(const ctx::Context& c, const std::string& project, const std::string& id,
                             const std::string& user_id) const {
  if (!IsRootOrAdmin(c, project, user_id)) {
    const json::object login = deps_.permissions->GetCurrentUserInfo(c, project, user_id);
    bool readable = false;
    for (const auto& permitted : TextsAt(login, "tableFilterPermission")) readable = readable || permitted == id;
    if (!readable) {
      db::QueryOption own;
      own.filter = json::object{{"id", id}, {"creator", user_id}};
      readable = deps_.store->Count(c, project, std::move(own)) > 0;
    }
    if (!readable) return {};
  }
  const entity::Row row = deps_.store->Get(c, project, id);
  const json::object definition = entity::TableSchema().FromEntity(row);
  json::object doc = deps_.store->GetDynamic(c, project, id, definition);
  CleanModelDocument(doc, nullptr);
  MergeGlobalRule(doc, project, id);
  return doc;
}

}  // namespace model::logic
