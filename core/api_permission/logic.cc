#include "core/api_permission/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_positions.h"

namespace api_permission::logic {

namespace {

const entity::Schema& Kind() { return entity::APIPermissionSchema(); }

bool HasOperator(const json::value& v) {
  if (!v.is_object()) return false;
  for (const auto& [k, _] : v.get_object()) {
    if (k.find('$') != std::string_view::npos) return true;
  }
  return false;
}

void RewriteUserId(json::object& doc, json::object& projection) {
  json::value* v = doc.if_contains("userId");
  if (v == nullptr) return;
  projection["user.id"] = 1;
  projection["user.name"] = 1;
  if (!v->is_string() && !HasOperator(*v)) return;
  json::value moved = std::move(*v);
  doc.erase("userId");
  doc["user"] = std::move(moved);
}

}  // namespace

void PrepareOption(db::QueryOption& option) {
  json::object& filter = option.filter;
  if (filter.empty()) return;
  json::object& projection = option.project;
  util::query::ForEachKeyAtPositions(filter, [&](std::string_view key) {
    if (key.find("user.") != std::string_view::npos) projection[key] = 1;
  });
  util::query::ReadConditionTimes(filter.if_contains("time"));
  util::query::RewriteAtPositions(filter, [&](json::object& doc, util::query::FilterPosition) {
    RewriteUserId(doc, projection);
    return std::vector<util::query::IdCondition>();
  });
}

APIPermission::APIPermission(std::shared_ptr<const store::APIPermission> store) : store_(std::move(store)) {}

void APIPermission::Create(const ctx::Context& c, const std::string& project, json::object& doc) const {
  const json::value* id = doc.if_contains("id");
  if (id == nullptr || !id->is_string() || id->get_string().empty()) doc["id"] = crypto::NewObjectID();
  store_->Create(c, project, Kind().ToEntity(doc));
}

entity::Row APIPermission::Change(const ctx::Context& c, const std::string& project, const std::string& id,
                                  json::object doc) const {
  doc["id"] = id;
  entity::Row row = Kind().ToEntity(doc);  // a bad time text fails before anything is read
  // A change of a record that is not there would answer success and write nothing.
  if (!store_->Get(c, project, id)) throw errors::ErrNotFound;
  return row;
}

void APIPermission::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                           json::object doc) const {
  store_->Update(c, project, Change(c, project, id, std::move(doc)));
}

void APIPermission::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                            json::object doc) const {
  store_->Replace(c, project, Change(c, project, id, std::move(doc)));
}

json::object APIPermission::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  const auto row = store_->Get(c, project, id);
  return row ? Kind().FromEntity(*row) : json::object();
}

Page APIPermission::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  PrepareOption(option);
  store::Found found = store_->Query(c, project, std::move(option));
  Page page{found.count, {}};
  page.docs.reserve(found.rows.size());
  for (const auto& row : found.rows) page.docs.push_back(Kind().FromEntity(row));
  return page;
}

void APIPermission::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  if (!store_->Get(c, project, id)) throw errors::ErrNotFound;
  store_->Delete(c, project, id);
}

}  // namespace api_permission::logic
