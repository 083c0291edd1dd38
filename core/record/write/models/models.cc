/*
 * Reads model documents and passes record data on to a model's external data source. CheckedModel
 * builds on Model and adds a collection check when nothing is found. ByDataSource works on a model
 * the caller has already read, so that read must include "function" and "dataSource", or the proxy
 * is skipped.
 */
#include "core/record/write/models/models.h"

#include "core/model/reads.h"
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/write/models/features.h"
#include "lib/cache/change_notices.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "platform/ops/operations.h"

namespace record::write::logic {

std::optional<json::object> Models::Model(const ctx::Context& c, const std::string& project, const std::string& id,
                                          const std::vector<std::string>& projection) const {
  const auto read = [&]() -> std::optional<json::object> {
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    for (const auto& key : projection) q.project[key] = 1;
    std::vector<entity::Row> rows;
    deps_.models->Query(c, project, q, &rows);
    // A missing model is an ordinary result of the read, not an error.
    if (rows.empty()) return std::nullopt;
    return entity::TableSchema().FromEntity(rows.front());
  };
  if (!deps_.notices) return read();
  std::string form;
  // The projection is part of the cache key, so a model read with few fields is not handed to a
  // caller that asked for more.
  for (const auto& key : projection) form.append(key).push_back(',');
  return *deps_.notices->Get<std::optional<json::object>>(project, cache::kModelKind, id, form, read);
}

std::optional<json::object> Models::CheckedModel(const ctx::Context& c, const std::string& project,
                                                 const std::string& id,
                                                 const std::vector<std::string>& projection) const {
  std::optional<json::object> model = Model(c, project, id, projection);
  // The check can end the call by throwing; if it returns, the result is still nullopt.
  if (!model) deps_.reads->CheckCollection(c, project, id);
  return model;
}

std::optional<std::string> Models::ByDataSource(const ctx::Context& c, const std::string& project,
                                                const json::object& model, std::string_view operation,
                                                const json::object& data) const {
  if (!HasFeature(model, "dataSource")) return std::nullopt;
  const json::value* source = model.if_contains("dataSource");
  // The operation is itself the key inside dataSource: for an operation "add", {"add": "k1"} gives
  // "k1". A missing or non-text entry gives "", which the next line takes as no proxy.
  const std::string key = source && source->is_object() ? TextIn(source->get_object(), operation) : std::string();
  if (key.empty()) return std::nullopt;
  if (data.empty()) throw errors::New400Response(codes::kNoProxyData, "通过代理存储的数据为空");
  if (!deps_.platform) throw errors::NewResponse(501, codes::kDataServiceFailed, json::object(), "数据服务不可用");
  return errors::WithCode(codes::kDataServiceFailed,
                          [&] { return deps_.platform->DataInterfaceProxy(c, project, key, data).body; });
}

}  // namespace record::write::logic
