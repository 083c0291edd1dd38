// One record as a user may see it: counted under the caller's view first (a record the
// caller may not view reads as missing), then read with its relations and enriched as the
// records of a page are.
#include "core/kit/model_doc.h"
#include "core/record/query/enrich/enrich.h"
#include "core/record/query/logic_impl.h"
#include "core/record/reads.h"
#include "lib/db/client.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "platform/ops/operations.h"

namespace record::query::logic {

using kit::model_doc::HasFeature;
using kit::model_doc::TextIn;

json::object TableData::Get(const ctx::Context& c, const std::string& project, const std::string& archive,
                            const std::string& id, const std::string& user_id, const std::string& table_id) const {
  const std::string table = archive == "true" ? table_id + "_@archive" : table_id;
  const json::object model = ReadModel(*deps_.store, c, project, table_id);
  const ModelFields fields = ReadFields(model);
  const Reader reader = ReaderOf(c, project, user_id);

  // The view decides first, also for a record a data service keeps: the interface is asked
  // only for what the caller may view.
  db::QueryOption option;
  option.filter = json::object{{"id", id}};
  // The id stays a value of the filter document: no quote in it rewrites the conditions.
  if (!NarrowToView(c, reader, model, option)) return {};

  if (HasFeature(model, "dataSource")) {
    const json::value* source = model.if_contains("dataSource");
    const std::string key = source && source->is_object() ? TextIn(source->get_object(), "get") : "";
    if (!key.empty()) {
      const auto& platform = deps_.store->deps().platform;
      json::object ask{{"id", id}};
      if (reader.scoped) ask["filter"] = option.filter;
      try {
        if (!platform) throw std::runtime_error("数据服务不可用");
        const auto result = platform->DataInterfaceProxy(c, project, key, ask);
        try {
          json::value doc = json::Parse(result.body);
          return doc.is_object() ? std::move(doc.get_object()) : json::object();
        } catch (const std::exception& e) {
          logger::Errorf("DataInterfaceProxy api调用返回结果解序列化失败 %s", e.what());
          return {};
        }
      } catch (const std::exception& e) {
        logger::Errorf("DataInterfaceProxy api调用返回结果失败 %s", e.what());
        return {};
      }
    }
  }

  if (deps_.store->Count(c, project, table, option) == 0) return {};
  return Enriched(c, project, archive, id, user_id, table_id, model, fields, reader);
}

json::object TableData::GetAsRoot(const ctx::Context& c, const std::string& project, const std::string& archive,
                                  const std::string& id, const std::string& table_id, const json::object& model,
                                  const json::object& stored) const {
  // A data service's record is what the interface answers: the whole read asks it.
  if (HasFeature(model, "dataSource")) return Get(c, project, archive, id, deps_.root_user, table_id);
  // Nothing narrows the root user's view, and the caller's read has told a missing record.
  const Reader root{project, deps_.root_user, false, nullptr};
  return Enriched(c, project, archive, id, deps_.root_user, table_id, model, ReadFields(model), root, &stored);
}

json::object TableData::Enriched(const ctx::Context& c, const std::string& project, const std::string& archive,
                                 const std::string& id, const std::string& user_id, const std::string& table_id,
                                 const json::object& model, const ModelFields& fields, const Reader& reader,
                                 const json::object* stored) const {
  const std::string table = archive == "true" ? table_id + "_@archive" : table_id;
  json::object record =
      deps_.store->Get(c, project, table, id, model, fields.relations, RelatedScopeOf(c, reader), stored);
  if (record.empty()) return record;

  const Departments depts = DepartmentsOf(c, project, model);
  std::map<std::string, bool> focus;
  if (fields.device) focus = FocusOf(c, project, user_id, table_id, json::array{json::string(id)});
  Enrichment e;
  e.fields = &fields;
  e.departments = &depts;
  e.table_id = table_id;
  e.scoped = reader.scoped;
  e.focus = fields.device ? &focus : nullptr;
  e.fill_warning = [&](json::object& w) { FillWarning(c, project, w, depts.has_department); };
  EnrichRecord(record, e);

  std::vector<json::object> one{std::move(record)};
  AttachSettings(c, project, archive == "true", model, json::object{{"_settings", 1}}, one);
  json::object out = std::move(one.front());
  if (!out.contains("_settings") && deps_.assets && !kit::model_doc::Features(model).empty()) {
    out["_settings"] = json::object();
  }
  return out;
}

json::object TableData::GetByDB(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                const std::string& id) const {
  const json::object model = StorageModel(*deps_.store, c, project, table_id);
  return deps_.store->deps().reads->Get(c, project, table_id, id, model).value_or(json::object());
}

}  // namespace record::query::logic
