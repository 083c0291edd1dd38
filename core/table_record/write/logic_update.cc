// Update and Replace of one record by id: the fields a document gives, or all of them.
#include <string>

#include "core/table_record/logic_impl.h"
#include "lib/errors/response_error.h"
#include "lib/util/time_text.h"
#include "lib/util/time_zone.h"

namespace table_record::logic {

namespace {

// Warning settings the read merged in from global rules are not the asset's own: they are
// emptied before a write.
void EmptyGlobalMarks(json::object& doc) {
  json::value* device = doc.if_contains("device");
  if (!device || !device->is_object()) return;
  json::value* tags = device->get_object().if_contains("tags");
  if (!tags || !tags->is_array()) return;
  for (json::value& tag : tags->get_array()) {
    if (!tag.is_object()) continue;
    for (const char* key : {"timeoutWarn", "sameValueWarn"}) {
      json::value* warn = tag.get_object().if_contains(key);
      if (!warn || !warn->is_object()) continue;
      const json::value* global = warn->get_object().if_contains("isGlobal");
      if (global && !global->is_null()) *warn = json::object();
    }
  }
}

}  // namespace

void TableRecord::Update(const ctx::Context& c, const Caller& who, const std::string& id, json::object& doc) const {
  Write(c, who, id, doc, WriteKind::kUpdate, false);
}

void TableRecord::Replace(const ctx::Context& c, const Caller& who, const std::string& id, json::object& doc) const {
  Write(c, who, id, doc, WriteKind::kReplace, false);
}

void TableRecord::Write(const ctx::Context& c, const Caller& who, const std::string& id, json::object& doc, WriteKind how,
                        bool checked, const json::object* known_model) const {
  if (const std::string created = TextOf(doc, "createTime"); doc.contains("createTime") && doc.at("createTime").is_string()) {
    util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(created), created, util::timex::Zone::Local());
  }
  ReduceReferences(doc);
  std::string model_id = TextOf(doc, "tableInfo");
  const std::string asset_id = TextOf(doc, "tableData");
  const bool moves = doc.contains("tableInfo") && doc.at("tableInfo").is_string() && doc.contains("tableData") &&
                     doc.at("tableData").is_string();
  if (moves) deps_.store->CheckTableNode(c, who.project, id, model_id, asset_id);

  // The stored record names the model when the document does not, and is checked below.
  json::object stored;
  if (model_id.empty() || !checked) stored = deps_.store->GetPlain(c, who.project, false, id, json::object());
  if (model_id.empty()) model_id = TextOf(stored, "tableInfo");
  const json::object model =
      known_model && !model_id.empty() && TextOf(*known_model, "id") == model_id ? *known_model : Model(c, who.project, model_id);
  if (!checked) {
    // The record as stored must be the caller's to edit, and so must the pair it moves to.
    const std::string stored_model = TextOf(stored, "tableInfo");
    if (stored.empty()) {
      if (!moves) throw errors::ErrNoPerm;
    } else {
      const json::object current = stored_model == model_id ? model : Model(c, who.project, stored_model);
      CheckEdit(c, who, current.empty() ? json::object{{"id", stored_model}} : current, TextOf(stored, "tableData"));
    }
    if (moves) CheckEdit(c, who, model.empty() ? json::object{{"id", model_id}} : model, asset_id);
  }
  EmptyGlobalMarks(doc);
  // The row written is the one the call names, whatever "id" the document carries.
  doc["id"] = id;
  const store::TypedRow row =
      deps_.store->GetExtStruct(who.project, model.empty() ? json::object{{"id", model_id}} : model, doc);
  if (how == WriteKind::kUpdate) {
    deps_.store->UpdateByID(c, who.project, id, row);
  } else {
    deps_.store->ReplaceByID(c, who.project, id, row);
  }
}

}  // namespace table_record::logic
