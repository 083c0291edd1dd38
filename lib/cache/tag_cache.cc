/*
 * Builds a data point's definition by laying the record's own tag over the model's, and keeps the
 * result per project, table, record and tag. The model is optional, but the record must be
 * readable. Only a finished build is stored, so a failure is tried again on the next call.
 */
#include "lib/cache/tag_cache.h"

#include "lib/cache/failures.h"
#include "lib/cache/keys.h"
#include "lib/cache/tag_merge.h"
#include "lib/entity/model_records.h"

namespace cache {

// Only the clock is used from sources; Redis and the data acquisition are reached through the two
// caches.
TagCache::TagCache(Sources sources, std::shared_ptr<TableCache> tables, std::shared_ptr<RecordCache> records)
    : tables_(std::move(tables)), records_(std::move(records)), tags_(sources.clock) {}

Document TagCache::FindLocalCache(const ctx::Context& c, std::string_view project, std::string_view table,
                                  const json::value& record_id, std::string_view tag) {
  const ProcessKey key{project, table, IdText(record_id), tag};
  if (auto hit = tags_.Get(key)) return *hit;
  Document built;
  try {
    built = std::make_shared<const json::object>(Build(c, project, table, record_id, tag));
  } catch (const std::exception& e) {
    Fail("按类型查询事件错误,%s", e);
  }
  tags_.Set(key, built);
  return built;
}

json::object TagCache::Build(const ctx::Context& c, std::string_view project, std::string_view table,
                             const json::value& record_id, std::string_view tag) {
  // Starting from the zero tag gives a tag defined only by the record all the other members too,
  // such as an empty unit.
  json::object start = entity::Tag().Zero();
  try {
    json::value model;
    tables_->Get(c, project, table, model, &entity::TableFunctionSchemaStruct());
    if (auto found = FindTag(model, tag)) start = std::move(*found);
  } catch (const std::exception&) {
    // Without the model the asset's own definition may still name the tag.
  }
  const std::string record_text = IdText(record_id);
  json::value record;
  try {
    records_->Get(c, project, table, record_id, record, &entity::TableFunctionDataSchemaStruct());
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("工作表:%s 记录:%s 中未找到tag:%s 错误详情 %s", table, record_text, tag, e));
  }
  const json::value* settings = record.is_object() ? record.get_object().if_contains("_settings") : nullptr;
  if (settings != nullptr) {
    // The record's tag is merged even when the model has none; start is then still the zero tag.
    if (auto own = FindTag(*settings, tag)) return MergeTag(std::move(start), *own);
  }
  // A non-empty id shows that the model supplied the tag. For a tag in neither place start keeps
  // the zero tag's id, and the build fails.
  const json::value& id = start["id"];
  if (id.is_string() && !id.get_string().empty()) return start;
  throw errors::New(format::Sprintf("工作表:%s 记录:%s 中未找到tag:%s", table, record_text, tag));
}

}  // namespace cache
