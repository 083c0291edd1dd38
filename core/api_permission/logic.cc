/*
 * Sets two hooks on the shared record logic: one tries the conversion of a changed document, the
 * other rewrites a list's option through PrepareOption. That function changes filter and
 * projection in place, and an empty filter leaves both untouched.
 */
#include "core/api_permission/logic_impl.h"
#include "lib/entity/kinds.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_positions.h"

namespace api_permission::logic {

namespace {

const entity::Schema& Kind() { return entity::APIPermissionSchema(); }

// Looks at the outermost keys only: {"$in":["u1"]} counts, {"a":{"$in":["u1"]}} and {} do not.
bool HasOperator(const json::value& v) {
  if (!v.is_object()) return false;
  for (const auto& [k, _] : v.get_object()) {
    if (k.find('$') != std::string_view::npos) return true;
  }
  return false;
}

// The projection grows before the value is tested, so {"userId":5} keeps its key yet still
// projects the user's id and name.
void RewriteUserId(json::object& doc, json::object& projection) {
  json::value* v = doc.if_contains("userId");
  if (v == nullptr) return;
  projection["user.id"] = 1;
  projection["user.name"] = 1;
  if (!v->is_string() && !HasOperator(*v)) return;
  // Moved out first, because erase destroys the value v points to.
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

namespace {

kit::RecordHooks Hooks() {
  kit::RecordHooks hooks;
  // A bad time text of a change fails before anything is read.
  hooks.check = [](const ctx::Context&, const std::string&, kit::Write write, const std::string&,
                   json::object& doc) {
    // The converted entity is dropped; the call is made for its throw.
    if (write != kit::Write::kCreate) Kind().ToEntity(doc);
  };
  hooks.prepare_query = [](const ctx::Context&, const std::string&, db::QueryOption& option) {
    PrepareOption(option);
  };
  return hooks;
}

}  // namespace

APIPermission::APIPermission(std::shared_ptr<const store::APIPermission> store)
    : RecordLogic(std::move(store), Hooks()) {}

}  // namespace api_permission::logic
