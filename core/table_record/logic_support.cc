// What the per-asset record flows share: references, the model read, the caller's rights
// on an asset, the pair locks, the cache drops and the display form.
#include <exception>
#include <functional>
#include <string>

#include "core/model/reads.h"
#include "core/permission/face/view_scope.h"
#include "core/role/reads.h"
#include "core/table_record/errors.h"
#include "core/table_record/logic_impl.h"
#include "lib/cache/record_cache.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"

namespace table_record::logic {

// Turns references into plain ids, loads models, decides who may reach an asset, and shapes stored
// records for display. Rights are settled in steps: root or administrator first, then a permission
// filter that the asset itself must match; CheckEdit turns a refusal into an error. Members of the
// wrong type read as empty text here, so callers test for empty instead of catching.
std::string TextOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

namespace {

// Null becomes "", {"id":"pump"} becomes "pump", and text, an absent member or an empty object
// stays as it is.
void Reduce(json::object& doc, std::string_view key, int64_t code) {
  json::value* v = doc.if_contains(key);
  if (!v) return;
  if (v->is_null()) {
    *v = "";
  } else if (v->is_object() && !v->get_object().empty()) {
    // This points into *v, so the text is copied into a new value before *v is overwritten.
    const json::value* id = v->get_object().if_contains("id");
    if (!id || !id->is_string()) {
      throw errors::Wrap400Err(std::make_exception_ptr(std::invalid_argument("关联对象没有文本id")), code);
    }
    *v = json::value(id->get_string());
  }
}

}  // namespace

void ReduceReferences(json::object& doc) {
  Reduce(doc, "tableInfo", codes::kModelInfoUnreduced);
  Reduce(doc, "tableData", codes::kAssetInfoUnreduced);
}

void Decode(json::object& doc) {
  for (auto& [key, v] : doc) {
    // These stay text even when they would parse: a name of "[1]" must not become an array.
    if (key == "id" || key == "name" || key == "tableData" || key == "tableInfo" || !v.is_string()) continue;
    if (key == "createTime" || key == "modifyTime") continue;
    const std::string text(v.get_string());
    if (text.empty()) {
      // Get fills in missing features as "", which is how they come to show as {}.
      v = json::object();
      continue;
    }
    try {
      json::value decoded = json::Parse(text);
      // Scalars keep their text form: "5" parses as a number but stays "5".
      if (decoded.is_object() || decoded.is_array()) v = std::move(decoded);
    } catch (const std::exception&) {
      // plain text stays text
    }
  }
  for (auto it = doc.begin(); it != doc.end();) {
    if (it->value().is_string() && it->value().get_string().size() >= 10 &&
        std::string_view(it->value().get_string()).starts_with("0001-01-01")) {
      // Erasing already yields the next position; advancing as well would skip an entry.
      it = doc.erase(it);
    } else {
      ++it;
    }
  }
}

std::mutex& PairLocks::Of(const std::string& project, const std::string& model_id, const std::string& asset_id) const {
  // The separator keeps ("ab","c") and ("a","bc") apart. Different pairs can still share one of
  // the 64 mutexes, so a thread holding one must not lock a second from the same set.
  return locks_[std::hash<std::string>{}(project + "\x1f" + model_id + "\x1f" + asset_id) % locks_.size()];
}

json::object TableRecord::Model(const ctx::Context& c, const std::string& project, const std::string& id) const {
  if (id.empty()) return {};
  entity::Row row = deps_.models->Get(c, project, id);
  if (row.Text("id").empty()) return {};
  return entity::TableSchema().FromEntity(row);
}

bool TableRecord::IsRootOrAdmin(const ctx::Context& c, const Caller& who) const {
  // Without the check for an empty root name, a caller without an id would pass as root when none
  // is configured.
  if (!deps_.root_user.empty() && who.user_id == deps_.root_user) return true;
  if (who.user_id.empty()) return false;
  return deps_.admins->IsAdmin(c, who.project, who.user_id);
}

bool TableRecord::MayReach(const ctx::Context& c, const Caller& who, const json::object& model,
                           const std::string& asset_id, bool edit) const {
  if (IsRootOrAdmin(c, who)) return true;
  // Without permission data, only root and administrators get through.
  if (who.user_id.empty() || !deps_.permissions) return false;
  const std::string model_id = TextOf(model, "id");
  if (model_id.empty() || asset_id.empty()) return false;
  permission::logic::ViewScopeInput scope{who.project, who.user_id, deps_.root_user, model,
                                          json::Marshal(json::object{{"filter", {{"id", asset_id}}}})};
  db::QueryOption option;
  const bool inside = edit ? permission::logic::NarrowToEdit(*deps_.permissions, deps_.store->db(), c, scope, option)
                           : permission::logic::NarrowToView(*deps_.permissions, deps_.store->db(), c, scope, option);
  // A caller outside the scope is refused before the asset is looked up.
  return inside && deps_.store->AssetMatches(c, who.project, model_id, asset_id, option.filter);
}

void TableRecord::CheckEdit(const ctx::Context& c, const Caller& who, const json::object& model,
                            const std::string& asset_id) const {
  if (!MayReach(c, who, model, asset_id, true)) throw errors::ErrNoPerm;
}

void TableRecord::Forget(const ctx::Context& c, const std::string& project, const std::string& model_id,
                         const std::string& asset_id) const {
  if (!deps_.record_cache) return;
  // A failed cache drop is only logged, so it does not fail the calling operation.
  try {
    deps_.record_cache->TriggerDelete(c, project, model_id, json::value(asset_id));
  } catch (const std::exception& e) {
    logger::Warnf("删除资产缓存失败: %s", e.what());
  }
}

}  // namespace table_record::logic
