// The batch update: one document applied to the records a filter selects within the
// caller's edit scope, either record by record (plain values, links, focus, "_settings"
// and flows) or as increments ("$inc": numbers, list and time shifts, per-asset numbers).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/frame/errors.h"
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/query/filter/query_check.h"
#include "core/record/write/batch/batch.h"
#include "core/record/write/batch/filter.h"
#include "core/record/write/commit/after_commit.h"
#include "core/record/write/log/data_texts.h"
#include "core/record/write/models/columns.h"
#include "core/record/write/models/features.h"
#include "core/record/write/pieces.h"
#include "core/record/write/row/documents.h"
#include "core/record/write/row/parents.h"
#include "core/record/write/row/value_forms.h"
#include "lib/db/client.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"
#include "lib/util/time_text.h"
#include "lib/util/time_words.h"

namespace record::write::logic {

namespace logic_update_many_detail {

constexpr std::string_view kIncrease = "_specialinc_";
constexpr std::string_view kDecrease = "_specialdec_";

std::vector<std::string> TextIds(const std::vector<json::object>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) {
    if (const json::value* id = r.if_contains("id"); id && id->is_string()) ids.emplace_back(id->get_string());
  }
  return ids;
}

// The ids an amount of a list shift names: the texts and the "id" texts of its documents.
std::optional<std::vector<std::string>> AmountIds(const json::value& amount) {
  std::vector<std::string> out;
  const auto add = [&](const json::value& e) {
    if (e.is_string()) out.emplace_back(e.get_string());
    if (e.is_object()) {
      if (const json::value* id = e.get_object().if_contains("id"); id && id->is_string())
        out.emplace_back(id->get_string());
    }
  };
  if (amount.is_array()) {
    for (const auto& e : amount.get_array()) add(e);
  } else if (amount.is_object()) {
    add(amount);
  } else {
    return std::nullopt;
  }
  return out;
}

// The stored JSON texts of list and document columns read back as values.
void DecodeStored(json::object& record, const std::map<std::string, json::object>& columns) {
  for (auto& [key, v] : record) {
    if (key == "id" || !v.is_string() || v.get_string().empty()) continue;
    auto it = columns.find(std::string(key));
    if (it == columns.end()) continue;
    const std::string type = TextIn(it->second, "type");
    if (type != "array" && type != "object") continue;
    try {
      json::value decoded = json::Parse(v.get_string());
      if ((type == "array" && decoded.is_array()) || (type == "object" && decoded.is_object())) v = std::move(decoded);
    } catch (const std::exception&) {
    }
  }
}

util::timex::Time ParsedTime(std::string_view text) {
  return *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
}

}  // namespace logic_update_many_detail

using namespace logic_update_many_detail;

namespace logic_update_many_detail {

// The records a batch update selects, with what its two roads share.
struct Selection {
  json::object model;
  std::map<std::string, json::object> columns;
  db::QueryOption option;
  util::timeword::ColumnFormats formats;
  std::vector<json::object> selected;  // as stored, their list and document texts decoded
  std::vector<std::string> ids;
};

// The unique fields the document sets, checked against the records it does not select;
// one value for several records can never be unique.
void CheckUnique(const Pieces& p, const ctx::Context& c, const InputParam& in, const Selection& s) {
  const json::object* props = Properties(s.model);
  if (!props) return;
  for (const auto& [key, def] : *props) {
    const json::value* v = in.doc.if_contains(key);
    const json::value* unique = def.is_object() ? def.get_object().if_contains("unique") : nullptr;
    if (!v || !unique || !unique->is_bool() || !unique->get_bool()) continue;
    const std::string title = TextIn(def.get_object(), "title");
    if (s.ids.size() > 1 && !record::store::Unchecked(*v)) {
      throw errors::NewResponseWithField(400, "", frame::codes::kUniqueValueTaken, json::object{{"title", title}},
                                         "[%s]的值[%s]已被占用", title, record::store::PlainText(*v));
    }
    for (const auto& id : s.ids) {
      p.deps.reads->CheckUniqueField(c, in.project, in.table_id, id, std::string(key), *v, title);
    }
  }
}

// The selection in the caller's edit scope, the document's values in their fields' forms;
// none when the caller may change no record of the model.
std::optional<Selection> Select(const Pieces& p, const ctx::Context& c, InputParam& in) {
  Selection s;
  s.model =
      p.models.CheckedModel(c, in.project, in.table_id, {"schema", "function", "permission"}).value_or(json::object());
  s.columns = getTableSchemaColsNameMap(s.model);
  s.option = in.query;
  RewriteBatchFilter(s.option, s.columns);
  // The option, its keys moved, passes the list's own check: no unchecked key reaches the
  // statement.
  record::query::logic::CheckQuery(s.option, *p.deps.store->RecordLayout(in.project, s.model),
                                   record::query::logic::ReadFields(s.model), p.deps.store->db().dialect());
  s.formats = ColumnFormats(s.columns);
  util::timeword::FormatDynamicTimeRangeMap(&s.option.filter, s.formats, p.deps.clock);
  if (!p.scope.NarrowBatch(c, in.project, in.user_id, s.model, s.option)) return std::nullopt;
  s.selected = p.deps.store->reads().Select(c, in.project, in.table_id, s.model, s.option, s.formats);
  p.values.checkTablePropertyDefault(c, in.project, s.model, in.doc, "", /*unique_check=*/false);
  s.ids = TextIds(s.selected);
  CheckUnique(p, c, in, s);
  for (auto& record : s.selected) DecodeStored(record, s.columns);
  return s;
}

// A time column's value moved by whole seconds, its fraction dropped; none without a
// stored time.
std::optional<json::value> ShiftedTime(const std::string& field, const json::value& amount, const json::value* current,
                                       bool up) {
  double seconds = 0;
  try {
    seconds = util::number::GetFloatNumber(amount);
  } catch (const std::exception& e) {
    throw errors::New400Response(
        errors::codes::kBadRequest, "%s",
        format::Sprintf("字段 %s 特殊修改值 %s 转数字失败:%s", field, json::Marshal(amount), e.what()));
  }
  if (!current || !current->is_string()) return std::nullopt;
  const util::timex::Time at = ParsedTime(current->get_string());
  const auto shift = std::chrono::seconds(static_cast<int64_t>(std::trunc(seconds)) * (up ? 1 : -1));
  const util::timex::Time moved(at.whole_seconds() + shift, 0, util::timex::Zone::Local());
  return json::value(util::timex::FormatRFC3339(moved));
}

// A list column's ids with the amount's ids added or taken away, as JSON text; none when
// the amount names no ids.
std::optional<json::value> ShiftedList(const json::value& amount, const json::value* current, bool up) {
  const std::optional<std::vector<std::string>> named = AmountIds(amount);
  if (!named) return std::nullopt;
  std::vector<std::string> list = *named;
  if (current && current->is_array()) {
    list = util::loose::InterfaceListToStringList(current->get_array()).value_or(std::vector<std::string>());
    if (up) {
      for (const auto& id : *named) {
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
      }
    } else {
      std::erase_if(list,
                    [&](const std::string& e) { return std::find(named->begin(), named->end(), e) != named->end(); });
    }
  }
  json::array texts;
  for (auto& e : list) texts.push_back(json::value(std::move(e)));
  return json::value(json::Marshal(texts));
}

// The record's values after the special increments ("_specialinc_" and "_specialdec_"
// keys): time columns shifted, relation and selection lists grown or shrunk.
json::object ShiftedValues(const json::object& record, const std::vector<std::pair<std::string, json::value>>& specials,
                           const std::map<std::string, json::object>& columns) {
  json::object values;
  for (const auto& [key, amount] : specials) {
    const std::string field = key.substr(kIncrease.size());
    const bool up = key.starts_with(kIncrease);
    auto column = columns.find(field);
    if (field.empty() || column == columns.end()) continue;
    const json::value* current = record.if_contains(field);
    std::optional<json::value> shifted;
    if (!TextIn(column->second, "format").empty()) {
      shifted = ShiftedTime(field, amount, current, up);
    } else if (TextIn(column->second, "type") == "array" &&
               (!TextIn(column->second, "relateTo").empty() || !TextIn(column->second, "relateField").empty() ||
                TextIn(column->second, "fieldType") == "select")) {
      shifted = ShiftedList(amount, current, up);
    }
    if (shifted) values[field] = std::move(*shifted);
  }
  return values;
}

// The special increments, record by record, each in a transaction of its own.
void ApplySpecials(const Pieces& p, const ctx::Context& c, const InputParam& in, const Selection& s,
                   const std::vector<std::pair<std::string, json::value>>& specials) {
  for (const auto& record : s.selected) {
    const json::value* rid = record.if_contains("id");
    if (!rid || !rid->is_string() || specials.empty()) continue;
    json::object values = ShiftedValues(record, specials, s.columns);
    if (values.empty()) continue;
    const std::string id(rid->get_string());
    const store::WriteInput write{in.project, in.table_id, id, in.user_id, &values};
    const store::TypedRow row = p.rows.GetExtStruct(in.project, s.model, values);
    try {
      p.deps.store->UpdateWrap(c, row, write, {}, s.model, {}, false, false);
    } catch (...) {
      AnswerUniqueLoss(s.model, *row.layout, {&values});
      throw;
    }
  }
}

// The per-asset increments ("_settings" keys, taken out of `increments`): field -> amounts.
std::vector<std::pair<std::string, json::object>> AssetIncrements(json::object& increments) {
  std::vector<std::pair<std::string, json::object>> settings;
  for (auto it = increments.begin(); it != increments.end();) {
    if (!it->key().starts_with("_settings")) {
      ++it;
      continue;
    }
    std::string field(it->key());
    for (size_t at; (at = field.find("_settings,")) != std::string::npos;) field.erase(at, 10);
    settings.emplace_back(std::move(field), it->value().is_object() ? it->value().get_object() : json::object());
    it = increments.erase(it);
  }
  return settings;
}

// The numeric increments of the records and their per-asset rows with the document's
// other values over every record, in one transaction; then each record's "data" message.
void ApplyIncrements(const Pieces& p, const ctx::Context& c, const InputParam& in, const Selection& s,
                     json::object increments) {
  const std::vector<std::pair<std::string, json::object>> settings = AssetIncrements(increments);
  store::BatchWrites::Increments writes;
  std::vector<std::pair<std::string, std::string>> messages;
  for (const auto& record : p.deps.store->reads().Select(c, in.project, in.table_id, s.model, s.option, s.formats)) {
    const json::value* rid = record.if_contains("id");
    if (!rid || !rid->is_string()) continue;
    json::object sums;
    for (const auto& [key, amount] : increments) {
      const json::value* now = record.if_contains(key);
      if (now) sums[key] = util::number::GetFloatNumber(*now) + util::number::GetFloatNumber(amount);
    }
    if (sums.empty()) continue;
    const std::string id(rid->get_string());
    errors::WithCode(record::codes::kChangeTextFailed,
                     [&] { messages.emplace_back(id, TableFieldData(s.model, id, sums)); });
    writes.records.emplace_back(id, p.rows.GetExtStruct(in.project, s.model, sums));
  }
  if (!settings.empty()) {
    errors::WithCode(errors::codes::kWriteFailed, [&] {
      for (const auto& asset : p.deps.store->reads().Assets(c, in.project, in.table_id, s.model, s.ids)) {
        json::object values;
        for (const auto& [field, amounts] : settings) {
          const json::value* held = asset.if_contains(field);
          if (!held) continue;
          for (const auto& [k, amount] : amounts) {
            values[k] = util::number::GetFloatNumber(amount) + util::number::GetFloatNumber(*held);
          }
        }
        if (!values.empty()) {
          writes.assets.emplace_back(TextIn(asset, "tableData"), p.rows.GetAssetStruct(in.project, s.model, values));
        }
      }
    });
  }
  json::object common = in.doc;
  common.erase("$inc");
  StampModification(common, in.user_id, p.deps.clock);
  writes.common = p.rows.GetExtStruct(in.project, s.model, common);
  writes.ids = s.ids;
  p.deps.store->batches().IncrementWrap(c, in.project, in.table_id, writes);
  std::vector<std::string> sent;
  for (const auto& [id, message] : messages) sent.push_back(id);
  const std::vector<std::unique_ptr<AfterCommit>> after = p.commits.CommittedEach(c, in, sent);
  for (size_t k = 0; k < messages.size(); ++k) {
    const auto& [id, message] = messages[k];
    if (!message.empty()) p.commits.Publish(after[k]->context(), {"data", in.project, in.table_id, id}, message);
  }
}

// The "$inc" road: the special increments record by record, then the numeric ones.
void UpdateByIncrements(const Pieces& p, const ctx::Context& c, const InputParam& in, const Selection& s,
                        const json::value& inc) {
  if (!inc.is_object()) return;
  json::object increments = inc.get_object();
  std::vector<std::pair<std::string, json::value>> specials;
  for (auto it = increments.begin(); it != increments.end();) {
    const std::string_view key = it->key();
    if (key.size() >= kIncrease.size() && (key.starts_with(kIncrease) || key.starts_with(kDecrease))) {
      specials.emplace_back(std::string(key), it->value());
      it = increments.erase(it);
    } else {
      ++it;
    }
  }
  ApplySpecials(p, c, in, s, specials);
  if (!increments.empty()) ApplyIncrements(p, c, in, s, std::move(increments));
  p.commits.ForgetCached(c, ModelScope(in.project, in.table_id), s.ids);
}

// The plain road: record by record, each in a transaction of its own, with its links,
// focus and per-asset values; then the record flows.
void UpdatePlain(const Pieces& p, const ctx::Context& c, InputParam& in, const Selection& s) {
  json::object& doc = in.doc;
  json::object zeros;
  for (const auto& [k, v] : doc) {
    if (IsZeroValue(v)) zeros[k] = v;
  }
  StampModification(doc, in.user_id, p.deps.clock);
  if (json::value* created = doc.if_contains("createTime"); created && created->is_string()) {
    *created = util::timex::FormatRFC3339(ParsedTime(created->get_string()));
  }
  const json::object flow_data = util::loose::DeepCopy(doc).as_object();
  const store::TypedRow row = p.rows.GetExtStruct(in.project, s.model, doc);
  const InputParam scope = ModelScope(in.project, in.table_id);
  InputParam acting = scope;
  acting.user_id = p.deps.root_user;
  acting.request_type = in.request_type;
  if (const json::value* by = doc.if_contains("modifyUser"); by && by->is_string()) acting.user_id = by->get_string();
  std::optional<store::TypedRow> asset;
  if (const json::value* settings = doc.if_contains("_settings");
      settings && settings->is_object() && !settings->get_object().empty()) {
    json::object values = settings->get_object();
    asset = p.rows.GetAssetStruct(in.project, s.model, values);
  }
  const bool is_device = HasFeature(s.model, "device");
  // What is sent about each record waits for the answer, in that record's own turn.
  std::map<std::string, std::unique_ptr<AfterCommit>> after;
  for (const auto& id : s.ids) {
    const ParentLinks parents = GetParentRecord(id, doc, s.model);
    std::string metric_message;
    metric_message =
        errors::WithCode(record::codes::kChangeTextFailed, [&] { return TableFieldData(s.model, id, doc); });
    store::WriteInput write{in.project, in.table_id, id, acting.user_id, &doc};
    write.asset = asset ? &*asset : nullptr;
    AfterCommit& committed = *after.emplace(id, new AfterCommit(p.commits.Committed(c, in, id))).first->second;
    write.ordered = committed.ordered();
    try {
      p.deps.store->UpdateWrap(c, row, write, parents.links, s.model, zeros, is_device, parents.has_change);
    } catch (...) {
      AnswerUniqueLoss(s.model, *row.layout, {&doc});
      throw;
    }
    if (!metric_message.empty()) {
      p.commits.Publish(committed.context(), {"data", in.project, in.table_id, id}, metric_message);
    }
    p.commits.ForgetCached(c, scope, id);
  }
  for (const auto& old : s.selected) {
    const json::value* rid = old.if_contains("id");
    if (!rid || !rid->is_string()) continue;
    const std::string id(rid->get_string());
    const auto held = after.find(id);
    p.flows.StartFlows(held != after.end() ? held->second->context() : c, acting, id, s.model, flow_data, old,
                       "工作表记录修改", "");
  }
}

}  // namespace logic_update_many_detail

int64_t UpdateMany(const Pieces& p, const ctx::Context& c, InputParam& in) {
  const std::optional<Selection> selection = Select(p, c, in);
  if (!selection) return 0;
  if (const json::value* inc = in.doc.if_contains("$inc")) {
    UpdateByIncrements(p, c, in, *selection, *inc);
  } else {
    UpdatePlain(p, c, in, *selection);
  }
  return static_cast<int64_t>(selection->ids.size());
}

}  // namespace record::write::logic
