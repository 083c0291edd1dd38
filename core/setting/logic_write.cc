// The two writes of the settings document: the replace of PUT and the merge of PATCH.
#include <string>
#include <vector>

#include "core/frame/errors.h"
#include "core/setting/logic_impl.h"
#include "lib/cache/change_notices.h"
#include "lib/cache/settings_cache.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/log/go_on.h"

namespace setting::logic {

namespace {

// An id that is missing or not a text counts as none, so Create makes a new one for {"id":5}.
std::string IdOf(const json::object& doc) {
  const json::value* id = doc.if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

// The null keys of a patch, each naming a column that may hold NULL.
std::vector<std::string> ClearedKeys(const json::object& patch) {
  const auto& table = entity::SettingSchemaNoStruct().Table();
  std::vector<std::string> cleared;
  for (const auto& member : patch) {
    if (!member.value().is_null()) continue;
    const entity::Column* column = table.FindColumn(member.key());
    // Unknown keys, required columns and the primary key end the whole patch with 400 on the first
    // hit, before any value is written.
    if (!column || column->not_null || column->primary_key) {
      throw errors::NewResponseWithField(400, std::string(member.key()), errors::codes::kBadRequest, json::object(),
                                         "设置项[%s]不能清空", std::string(member.key()));
    }
    cleared.emplace_back(member.key());
  }
  return cleared;
}

}  // namespace

Writes::Writes(std::shared_ptr<store::Setting> store, std::shared_ptr<cache::SettingsCache> cache,
               std::shared_ptr<redisdb::Client> redis, std::shared_ptr<cache::ChangeNotices> notices)
    : store_(std::move(store)), cache_(std::move(cache)), redis_(std::move(redis)), notices_(std::move(notices)) {}

void Writes::DropCache(const ctx::Context& c, const std::string& project) const {
  // Comes before the null check, so the change is announced even where no cache is wired.
  cache::AnnounceChange(redis_.get(), notices_.get(), project, cache::kSettingKind, "");
  if (!cache_) return;
  // A stale entry lives out its short lifetime; the write itself stands.
  logger::GoOn(logger::Level::kWarn, "删除设置缓存失败:%s", [&] { cache_->TriggerDelete(c, project); });
}

json::object Writes::Create(const ctx::Context& c, const std::string& project, json::object doc) const {
  if (IdOf(doc).empty()) doc["id"] = crypto::NewObjectID();
  const store::Rows stored = store_->Documents(c, project, {});
  if (stored.docs.empty()) {
    // A failed first write is thrown as it came; a failed replace is wrapped under its own code.
    store_->Put(c, project, doc, 0);
  } else {
    // The stored id wins over the body's, so the document keeps one id through replaces.
    doc["id"] = IdOf(stored.docs.front());
    store_->Put(c, project, doc, errors::codes::kWriteFailed);
  }
  DropCache(c, project);
  return doc;
}

void Writes::Update(const ctx::Context& c, const std::string& project, const json::object& patch) const {
  const std::vector<std::string> cleared = ClearedKeys(patch);
  json::object values;
  for (const auto& member : patch) {
    if (!member.value().is_null()) values[member.key()] = member.value();
  }
  // Dropped before and after the write: a read in between can fill the cache from the old row
  // again, and the second drop removes that entry.
  DropCache(c, project);
  const store::Rows stored = store_->Documents(c, project, {});
  if (stored.docs.empty()) {
    // Nothing is stored that could be cleared, so the null keys fall away; Create drops the cache
    // itself.
    Create(c, project, std::move(values));
    return;
  }
  // The row is found by its stored id, and a patch that names another id must not change it.
  values.erase("id");
  store_->Patch(c, project, IdOf(stored.docs.front()), values, cleared, frame::codes::kClearFailed);
  DropCache(c, project);
}

}  // namespace setting::logic
