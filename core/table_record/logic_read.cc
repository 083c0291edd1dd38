// Get in the display form, and Delete, of one record by id.
#include <exception>
#include <optional>
#include <string>

#include "core/table_record/errors.h"
#include "core/table_record/logic_impl.h"
#include "core/table_record/rules/global_rules.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace table_record::logic {

json::object TableRecord::Get(const ctx::Context& c, const Caller& who, bool archive, const std::string& id) const {
  const json::object stored = deps_.store->GetPlain(c, who.project, archive, id, json::object());
  if (stored.empty()) return {};
  const std::string model_id = TextOf(stored, "tableInfo");
  const std::string asset_id = TextOf(stored, "tableData");
  json::object model = Model(c, who.project, model_id);
  if (model.empty()) model = json::object{{"id", model_id}};
  // A caller who may not view the asset sees no record.
  if (!MayReach(c, who, model, asset_id, false)) return {};
  if (deps_.store->Count(c, who.project, archive, json::object{{"id", id}}) == 0) return {};
  json::object doc = deps_.store->Get(c, who.project, archive, id, model);
  // A feature stored empty is read back without its key; it shows as an empty object.
  if (const json::value* features = model.if_contains("function"); features && features->is_array()) {
    for (const json::value& f : features->get_array()) {
      if (f.is_string() && f.get_string() != "id" && !doc.contains(f.get_string())) doc[f.get_string()] = "";
    }
  }
  Decode(doc);
  // The warning service's global rules for this model and asset govern the points they name.
  if (deps_.rules) deps_.rules->MergeOne(c, who.project, doc, model_id, asset_id);
  std::optional<bool> focus;
  focus = errors::WithCode(codes::kFocusUnread, [&] {
    return deps_.store->Focus(c, who.project, who.user_id, model_id, asset_id);
  });
  doc["focus"] = focus.value_or(false);
  return doc;
}

void TableRecord::Delete(const ctx::Context& c, const Caller& who, const std::string& id) const {
  const json::object stored = deps_.store->GetPlain(c, who.project, false, id, json::object());
  if (stored.empty()) return;  // nothing to delete
  const std::string model_id = TextOf(stored, "tableInfo");
  json::object model = Model(c, who.project, model_id);
  CheckEdit(c, who, model.empty() ? json::object{{"id", model_id}} : model, TextOf(stored, "tableData"));
  deps_.store->DeleteByID(c, who.project, id);
}

}  // namespace table_record::logic
