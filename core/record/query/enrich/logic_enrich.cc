// What a read adds to its records for the front end: the caller's focus flags, the users
// and departments of warning objects, and the per-asset settings of the projected features.
// The per-record keys themselves are enrich.cc's.
#include "core/permission/reads.h"
#include "core/kit/model_doc.h"
#include "core/record/query/logic_impl.h"
#include "core/table_record/errors.h"
#include "lib/cache/caches.h"
#include "lib/cache/document_cache.h"
#include "lib/cache/user_cache.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"

namespace record::query::logic {

// One query covers all the ids. An id without a focus row is absent from the map, which
// EnrichRecord turns into false.
std::map<std::string, bool> TableData::FocusOf(const ctx::Context& c, const std::string& project,
                                               const std::string& user_id, const std::string& model_id,
                                               const json::array& ids) const {
  std::map<std::string, bool> out;
  const entity::Schema& kind = entity::TableDataStatusFocus();
  std::vector<entity::Row> rows;
  try {
    rows = deps_.store->FocusRows(c, project,
                                  json::object{{"userId", user_id}, {"tableId", model_id}, {"tableDataId", ids}});
  } catch (...) {
    // A failed read is rethrown as a 400 with its own code, so the caller never takes an unread
    // focus for an unset one.
    throw errors::WrapResponseWithField(std::current_exception(), 400, "", table_record::codes::kFocusUnread, nullptr,
                                        "");
  }
  for (const auto& row : rows) {
    const json::object doc = kind.FromEntity(row);
    const json::value* focus = doc.if_contains("focus");
    // The first row of a record wins when there are several; a row whose focus is not a boolean is
    // skipped.
    if (focus && focus->is_bool()) out.try_emplace(kit::model_doc::TextIn(doc, "tableDataId"), focus->get_bool());
  }
  return out;
}

// Replaces the ids inside a warning with cached documents. A cache failure is logged and leaves
// null in that key, so it does not fail the whole read.
void TableData::FillWarning(const ctx::Context& c, const std::string& project, json::object& warning,
                            bool has_department) const {
  if (!deps_.caches) return;
  for (const auto& [key, note] : {std::pair{"confirmUser", "确认用户缓存数组从Redis获取失败:%s"},
                                  std::pair{"handleUser", "处理用户缓存数组从Redis获取失败:%s"}}) {
    json::value* v = warning.if_contains(key);
    // Values that are not text are left as they stand, so a user already expanded is not looked up
    // again.
    if (v == nullptr || !v->is_string() || v->get_string().empty()) continue;
    try {
      cache::Document user = deps_.caches->users->Get(c, project, std::string(v->get_string()));
      *v = user ? json::value(*user) : json::value(nullptr);
    } catch (const std::exception& e) {
      logger::Errorf(note, e.what());
      *v = nullptr;
    }
  }
  json::value* departments = warning.if_contains("department");
  // With `has_department` the list is left alone and only the two users are filled.
  if (departments == nullptr || !departments->is_array() || has_department) return;
  std::vector<std::string> ids;
  for (const auto& d : departments->get_array()) {
    // Elements that are not text are not looked up and so do not appear in the list that replaces
    // this one.
    if (d.is_string()) ids.emplace_back(d.get_string());
  }
  try {
    json::array docs;
    for (auto& doc : deps_.caches->departments->GetByList(c, project, ids)) docs.push_back(std::move(doc));
    *departments = std::move(docs);
  } catch (const std::exception& e) {
    logger::Errorf("部门缓存数组从Redis获取失败:%s", e.what());
    *departments = nullptr;
  }
}

// Reads the assets of the whole page with one query and joins them to the records by id in memory.
void TableData::AttachSettings(const ctx::Context& c, const std::string& project, bool archive,
                               const json::object& model, const json::object& projection,
                               std::vector<json::object>& records) const {
  if (!deps_.assets || records.empty()) return;
  std::vector<std::string> features;
  for (const std::string& feature : kit::model_doc::Features(model)) {
    // "_settings" asks for every feature of the model, while "_settings.device" or plain "device"
    // asks for that one alone.
    if (projection.contains("_settings") || projection.contains("_settings." + feature) ||
        projection.contains(feature)) {
      features.push_back(feature);
    }
  }
  // Nothing asked for means no asset query at all.
  if (features.empty()) return;
  json::array ids;
  for (const auto& r : records) {
    if (const json::value* id = r.if_contains("id"); id && id->is_string()) ids.push_back(*id);
  }
  db::QueryOption q;
  q.filter = json::object{{"tableInfo", kit::model_doc::TextIn(model, "id")}, {"tableData", ids}};
  std::map<std::string, json::object> by_record;
  for (auto& asset : deps_.assets->QueryAssets(c, project, std::move(q), features, archive).records) {
    auto [it, fresh] = by_record.try_emplace(kit::model_doc::TextIn(asset, "tableData"));
    // The first asset row of a record supplies its settings; later rows for the same record are
    // ignored.
    if (!fresh) continue;
    for (const auto& feature : features) {
      // A feature missing from the row is left out, so a record can carry an empty settings
      // document.
      if (json::value* v = asset.if_contains(feature)) it->second[feature] = std::move(*v);
    }
  }
  for (auto& r : records) {
    const json::value* id = r.if_contains("id");
    if (id == nullptr || !id->is_string()) continue;
    // A record without an asset row gets no "_settings" key here.
    if (auto it = by_record.find(std::string(id->get_string())); it != by_record.end()) r["_settings"] = it->second;
  }
}

}  // namespace record::query::logic
