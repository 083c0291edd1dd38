/*
 * Gathers live values and online states from Redis and focus rows from the database. Values are
 * read in bulk, with one queued read per asset in a single pipeline, and handed back by position,
 * while both focus reads share one helper and differ only in their filter. An empty asset list
 * returns before either store is touched, and a missing Redis client is an error only once there
 * is something to read from it.
 */
#include "core/table_record/query/live_state_store.h"

#include <set>

#include "lib/cache/online.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"
#include "lib/naming/store_names.h"
#include "lib/redis/client.h"
#include "lib/redis/pipeline.h"

namespace table_record::store {

namespace {

constexpr const char* kLiveFocusTable = "table_data_focus";

// One focus row: the asset and whether its mark is set (a null mark is none).
struct FocusRow {
  AssetRef asset;
  bool on = false;
};

// No projection is set, so whole rows are read; the caller's filter is the only restriction.
std::vector<FocusRow> FocusRows(db::Client& db, const ctx::Context& c, const std::string& project,
                                json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  db::Holder holder{{}, &entity::TableDataStatusFocus().Table()};
  db.FindFilter(c, project, kLiveFocusTable, std::move(q), &holder);
  std::vector<FocusRow> out;
  for (const auto& row : holder.rows) {
    const entity::Value& focus = row.Get("focus");
    // A row whose mark is null is kept with on false, not dropped. The type test must come first,
    // because std::get throws when the variant holds something else.
    out.push_back({{row.Text("tableId"), row.Text("tableDataId")}, std::holds_alternative<bool>(focus) && std::get<bool>(focus)});
  }
  return out;
}

}  // namespace

// A null Redis client is accepted here; the reads that need it throw when called.
LiveState::LiveState(std::shared_ptr<redisdb::Client> redis, std::shared_ptr<db::Client> db)
    : redis_(std::move(redis)), db_(std::move(db)) {}

void LiveState::Values(const ctx::Context&, const std::string& project, const std::vector<AssetRef>& assets,
                       const std::vector<std::string>& fields,
                       const std::function<void(size_t asset, const FieldTexts& texts)>& each) const {
  // HMGET needs at least one field. With no fields the callback is not called for any asset.
  if (assets.empty() || fields.empty()) return;
  if (!redis_) throw errors::New("查询内存数据库错误,redis is not configured");
  auto pipeline = redis_->Pipeline();
  std::vector<redisdb::Queued<FieldTexts>> reads;
  reads.reserve(assets.size());
  // Queued in the order of the assets, so reads[i] belongs to assets[i]; no result can be used
  // before Exec.
  for (const AssetRef& a : assets) reads.push_back(pipeline.HMGet(naming::RecordState(project, a.model, a.asset), fields));
  try {
    pipeline.Exec();
  } catch (const std::exception&) {
    // Each read carries its own outcome; a failed one leaves its asset without values.
  }
  const FieldTexts none(fields.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    // The order matters: after a failed Exec a read may not be ready, and its value is looked at
    // only once it is ready and without failure. A reply of two texts for three fields also counts
    // as failed.
    const bool read = reads[i]->Ready() && !reads[i]->Failure() && reads[i]->Value().size() == fields.size();
    each(i, read ? reads[i]->Value() : none);
  }
}

std::vector<json::object> LiveState::Online(const ctx::Context& c, const std::string& project,
                                            const std::vector<json::object>& assets) const {
  if (assets.empty()) return {};
  if (!redis_) throw errors::New("查询内存数据库错误,redis is not configured");
  return cache::GetOnlineByList(c, *redis_, project, assets);
}

std::vector<AssetRef> LiveState::Focused(const ctx::Context& c, const std::string& project,
                                         const std::string& user_id, const json::value& condition) const {
  std::vector<AssetRef> out;
  // The condition alone decides what matches and r.on is not looked at, so a condition of false
  // returns the assets whose mark is false.
  for (FocusRow& r : FocusRows(*db_, c, project, json::object{{"userId", user_id}, {"focus", condition}})) {
    out.push_back(std::move(r.asset));
  }
  return out;
}

// An asset without a focus row has no entry, so callers must treat a missing key as unmarked.
std::map<std::string, bool> LiveState::FocusMarks(const ctx::Context& c, const std::string& project,
                                                  const std::string& user_id,
                                                  const std::vector<AssetRef>& assets) const {
  std::map<std::string, bool> marks;
  if (assets.empty()) return marks;
  json::array ids;
  std::set<std::string, std::less<>> seen;
  for (const AssetRef& a : assets) {
    // Rows are selected by asset id alone, so an id shared by two models is asked for once. The
    // model in the key keeps them apart, as "m1|a1" and "m2|a1", and the result may hold a model
    // that was not in the list.
    if (seen.insert(a.asset).second) ids.emplace_back(a.asset);
  }
  for (const FocusRow& r : FocusRows(*db_, c, project, json::object{{"userId", user_id}, {"tableDataId", std::move(ids)}})) {
    // The rows are unique per model, asset and user.
    marks.emplace(r.asset.model + "|" + r.asset.asset, r.on);
  }
  return marks;
}

}  // namespace table_record::store
