// The batch update: one document applied to the records a filter selects within the
// caller's edit scope, either record by record (plain values, links, focus, "_settings"
// and flows) or as increments ("$inc": numbers, list and time shifts, per-asset numbers).
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/frame/errors.h"
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/query/filter/query_check.h"
#include "core/record/write/logic_impl.h"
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

// Both prefixes are twelve characters long, and UpdateMany relies on it: it cuts either one off a
// key with kIncrease.size(). A prefix of another length would need a cut of its own.
constexpr std::string_view kIncrease = "_specialinc_";
constexpr std::string_view kDecrease = "_specialdec_";

// Records whose "id" is missing or not a text are passed over, so the result can be shorter than
// the selection; the others keep their order.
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
      if (const json::value* id = e.get_object().if_contains("id"); id && id->is_string()) out.emplace_back(id->get_string());
    }
  };
  if (amount.is_array()) {
    for (const auto& e : amount.get_array()) add(e);
  } else if (amount.is_object()) {
    add(amount);
  } else {
    // None means the amount has no usable form, and the caller leaves the field alone. An empty
    // list or a document without an "id" text is different: it gives a list with no ids. A bare
    // text is refused here, though a text inside a list is accepted.
    return std::nullopt;
  }
  return out;
}

// The stored JSON texts of list and document columns read back as values.
void DecodeStored(json::object& record, const std::map<std::string, json::object>& columns) {
  // Works in place on the selected records, so that list shifts find real arrays and the flows get
  // decoded old values.
  for (auto& [key, v] : record) {
    if (key == "id" || !v.is_string() || v.get_string().empty()) continue;
    auto it = columns.find(std::string(key));
    if (it == columns.end()) continue;
    const std::string type = TextIn(it->second, "type");
    if (type != "array" && type != "object") continue;
    try {
      json::value decoded = json::Parse(v.get_string());
      // The decoded value replaces the text only when its kind fits the column's type. A text such
      // as "{}" in an array column stays a text, as does one that does not parse.
      if ((type == "array" && decoded.is_array()) || (type == "object" && decoded.is_object())) v = std::move(decoded);
    } catch (const std::exception&) {
    }
  }
}

// The layout is worked out from the text itself and the local zone is passed for reading it.
// Unlike FilterTime, nothing is caught here, so a parse error ends the caller's update.
util::timex::Time ParsedTime(std::string_view text) {
  return *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
}

}  // namespace logic_update_many_detail

using namespace logic_update_many_detail;

// Selects the records first, then takes one of two roads: a document with "$inc" goes through
// shifts and sums, any other is written record by record. The result counts the selected records
// with a text id, not the rows a write changed. The document in `in` is altered on the way, with
// defaults and stamps.
int64_t TableData::UpdateMany(const ctx::Context& c, InputParam& in) const {
  const json::object model =
      CheckedModel(c, in.project, in.table_id, {"schema", "function", "permission"}).value_or(json::object());
  const auto columns = getTableSchemaColsNameMap(model);
  // A copy, because the key moves, time words and scope narrowing below all rewrite it; the
  // caller's query stays as it came.
  db::QueryOption option = in.query;
  RewriteBatchFilter(option, columns);
  // The option, its keys moved, passes the list's own check: no unchecked key reaches the
  // statement.
  record::query::logic::CheckQuery(option, *deps_.store->RecordLayout(in.project, model),
                                   record::query::logic::ReadFields(model), deps_.store->db().dialect());
  const util::timeword::ColumnFormats formats = ColumnFormats(columns);
  util::timeword::FormatDynamicTimeRangeMap(&option.filter, formats, deps_.clock);
  // Narrowing comes before the first read of records, so the selection, and with it each later
  // write, stays within the edit scope. False ends the call with nothing read or written.
  if (!NarrowBatch(c, in.project, in.user_id, model, option)) return 0;
  const bool is_device = HasFeature(model, "device");

  // This reading serves three ends: the ids to write, the current values for the shifts, and the
  // old state handed to the flows.
  std::vector<json::object> selected = deps_.store->Select(c, in.project, in.table_id, model, option, formats);
  json::object& doc = in.doc;
  // No single record id exists for a batch, hence the empty id and the unique check switched off;
  // the loop below checks uniqueness against each selected id instead.
  checkTablePropertyDefault(c, in.project, model, doc, "", /*unique_check=*/false);
  const std::vector<std::string> ids = TextIds(selected);
  if (const json::object* props = Properties(model)) {
    for (const auto& [key, def] : *props) {
      const json::value* v = doc.if_contains(key);
      const json::value* unique = def.is_object() ? def.get_object().if_contains("unique") : nullptr;
      // Only fields present in the document and marked with a boolean true are checked; a "unique"
      // of another type does not count.
      if (!v || !unique || !unique->is_bool() || !unique->get_bool()) continue;
      const std::string title = TextIn(def.get_object(), "title");
      // One value for several records can never be unique.
      if (ids.size() > 1 && !record::store::Unchecked(*v)) {
        throw errors::NewResponseWithField(400, "", frame::codes::kUniqueValueTaken, json::object{{"title", title}},
                                           "[%s]的值[%s]已被占用", title, record::store::PlainText(*v));
      }
      for (const auto& id : ids) {
        deps_.reads->CheckUniqueField(c, in.project, in.table_id, id, std::string(key), *v, title);
      }
    }
  }
  // Must come before the shifts, which treat a list column as a list only when its value is an
  // array.
  for (auto& record : selected) DecodeStored(record, columns);
  const int64_t count = static_cast<int64_t>(ids.size());
  const InputParam scope = ModelScope(in.project, in.table_id);

  if (const json::value* inc = doc.if_contains("$inc")) {
    if (!inc->is_object()) return count;
    // A copy to take apart: special keys and "_settings" keys are moved out in turn, and what
    // remains are the plain number increments.
    json::object increments = inc->get_object();
    std::vector<std::pair<std::string, json::value>> specials;
    // Erasing hands back the iterator to go on from, so the loop steps forward itself only when it
    // keeps the key.
    for (auto it = increments.begin(); it != increments.end();) {
      const std::string_view key = it->key();
      if (key.size() >= kIncrease.size() && (key.starts_with(kIncrease) || key.starts_with(kDecrease))) {
        specials.emplace_back(std::string(key), it->value());
        it = increments.erase(it);
      } else {
        ++it;
      }
    }
    // The shifts are written record by record, before the plain increments are read and summed. A
    // record for which no shift applies is not written.
    for (const auto& record : selected) {
      const json::value* rid = record.if_contains("id");
      if (!rid || !rid->is_string() || specials.empty()) continue;
      json::object values;
      for (const auto& [key, amount] : specials) {
        // "_specialinc_dueTime" gives the field "dueTime" with `up` true; "_specialdec_dueTime"
        // gives the same field with `up` false. Fields the model does not have are skipped.
        const std::string field = key.substr(kIncrease.size());
        const bool up = key.starts_with(kIncrease);
        auto column = columns.find(field);
        if (field.empty() || column == columns.end()) continue;
        const json::value* current = record.if_contains(field);
        // A column with a "format" is a time column, the same test the filter uses, and its amount
        // counts seconds.
        if (!TextIn(column->second, "format").empty()) {
          double seconds = 0;
          try {
            seconds = util::number::GetFloatNumber(amount);
          } catch (const std::exception& e) {
            throw errors::New400Response(
                errors::codes::kBadRequest, "%s",
                format::Sprintf("字段 %s 特殊修改值 %s 转数字失败:%s", field, json::Marshal(amount), e.what()));
          }
          if (!current || !current->is_string()) continue;
          const util::timex::Time at = ParsedTime(current->get_string());
          // The amount is cut toward zero before the sign is applied: 90.7 moves the time 90
          // seconds forward, or 90 back for a decrease. A negative amount therefore turns the
          // direction round.
          const auto shift = std::chrono::seconds(static_cast<int64_t>(std::trunc(seconds)) * (up ? 1 : -1));
          // The same whole second shifted, its fraction dropped.
          const util::timex::Time moved(at.whole_seconds() + shift, 0, util::timex::Zone::Local());
          values[field] = util::timex::FormatRFC3339(moved);
        } else if (TextIn(column->second, "type") == "array" &&
                   (!TextIn(column->second, "relateTo").empty() || !TextIn(column->second, "relateField").empty() ||
                    TextIn(column->second, "fieldType") == "select")) {
          const std::optional<std::vector<std::string>> named = AmountIds(amount);
          if (!named) continue;
          std::vector<std::string> list = *named;
          // With ["a","b"] stored and ["b","c"] named, an increase gives ["a","b","c"] and a
          // decrease gives ["a"]. An id already in the list is not added twice, and the stored
          // order is kept.
          if (current && current->is_array()) {
            list = util::loose::InterfaceListToStringList(current->get_array()).value_or(std::vector<std::string>());
            if (up) {
              for (const auto& id : *named) {
                if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
              }
            } else {
              std::erase_if(list, [&](const std::string& e) {
                return std::find(named->begin(), named->end(), e) != named->end();
              });
            }
          }
          json::array texts;
          for (auto& e : list) texts.push_back(json::value(std::move(e)));
          // Stored as JSON text, the form DecodeStored reads back.
          values[field] = json::Marshal(texts);
        }
      }
      if (values.empty()) continue;
      const std::string id(rid->get_string());
      const store::WriteInput write{in.project, in.table_id, id, in.user_id, &values};
      const store::TypedRow row = GetExtStruct(in.project, model, values);
      try {
        deps_.store->UpdateWrap(c, row, write, {}, model, {}, false, false);
      } catch (...) {
        // AnswerUniqueLoss gets the first chance to answer with an error of its own; if it
        // returns, the original exception goes on.
        AnswerUniqueLoss(model, *row.layout, {&values});
        throw;
      }
    }
    // With nothing but shifts in "$inc" the work ends here, and the cached copies of the selected
    // records are dropped first.
    if (increments.empty()) {
      ForgetCached(c, scope, ids);
      return count;
    }

    std::vector<std::pair<std::string, json::object>> settings;  // per-asset field -> amounts
    for (auto it = increments.begin(); it != increments.end();) {
      if (!it->key().starts_with("_settings")) {
        ++it;
        continue;
      }
      std::string field(it->key());
      // "_settings," is ten characters, so "_settings,price" becomes "price".
      for (size_t at; (at = field.find("_settings,")) != std::string::npos;) field.erase(at, 10);
      settings.emplace_back(std::move(field), it->value().is_object() ? it->value().get_object() : json::object());
      it = increments.erase(it);
    }
    store::TableData::Increments writes;
    std::vector<std::pair<std::string, std::string>> messages;
    // Read again because the shifts above may have changed the rows; the sums must start from what
    // is stored now.
    for (const auto& record : deps_.store->Select(c, in.project, in.table_id, model, option, formats)) {
      const json::value* rid = record.if_contains("id");
      if (!rid || !rid->is_string()) continue;
      json::object sums;
      for (const auto& [key, amount] : increments) {
        const json::value* now = record.if_contains(key);
        // The sums are new totals, not differences: 5 stored and an amount of 3 give 8. A field
        // the record does not return is left out.
        if (now) sums[key] = util::number::GetFloatNumber(*now) + util::number::GetFloatNumber(amount);
      }
      if (sums.empty()) continue;
      const std::string id(rid->get_string());
      errors::WithCode(record::codes::kChangeTextFailed, [&] {
        // Built before the write but only kept; publishing waits until IncrementWrap has returned.
        messages.emplace_back(id, TableFieldData(model, id, sums));
      });
      writes.records.emplace_back(id, GetExtStruct(in.project, model, sums));
    }
    if (!settings.empty()) {
      errors::WithCode(errors::codes::kWriteFailed, [&] {
        for (const auto& asset : deps_.store->Assets(c, in.project, in.table_id, model, ids)) {
          json::object values;
          for (const auto& [field, amounts] : settings) {
            const json::value* held = asset.if_contains(field);
            if (!held) continue;
            for (const auto& [k, amount] : amounts) {
              // The base is the asset's value under the field from the key: "_settings,price" with
              // {"price": 5} and 10 held gives 15. Assets lacking the field are skipped.
              values[k] = util::number::GetFloatNumber(amount) + util::number::GetFloatNumber(*held);
            }
          }
          // The row is filed under "tableData", which holds the id of the record the asset belongs
          // to.
          if (!values.empty()) writes.assets.emplace_back(TextIn(asset, "tableData"), GetAssetStruct(in.project, model, values));
        }
      });
    }
    // The document's other fields are written alike to the selected ids, along with the sums.
    // "$inc" is taken out because it is an instruction, not a column.
    json::object common = doc;
    common.erase("$inc");
    UserIDOf(common, "modifyUser", in.user_id);
    if (json::value* at = common.if_contains("modifyTime"); at && at->is_string()) {
      TimeOfText(*at);
    } else if (!at) {
      // Reached only when the document names no "modifyTime"; a given text is kept as the time,
      // and a value of another type is left as it is.
      common["modifyTime"] = util::timex::FormatRFC3339(util::timex::Time::Now(deps_.clock, util::timex::Zone::Local()));
    }
    writes.common = GetExtStruct(in.project, model, common);
    writes.ids = ids;
    deps_.store->IncrementWrap(c, in.project, in.table_id, writes);
    std::vector<std::string> sent;
    for (const auto& [id, message] : messages) sent.push_back(id);
    // The ids are sent in the order of `messages`, because the loop below pairs the two by index.
    // Records with an empty message are listed too, which keeps the indexes aligned.
    const std::vector<std::unique_ptr<AfterCommit>> after = CommittedEach(c, in, sent);
    for (size_t k = 0; k < messages.size(); ++k) {
      const auto& [id, message] = messages[k];
      if (!message.empty()) Publish(after[k]->context(), {"data", in.project, in.table_id, id}, message);
    }
    ForgetCached(c, scope, ids);
    return count;
  }

  // The plain road: record by record, each in a transaction of its own.
  json::object zeros;
  // Collected before the stamps below are added, so it holds just the zero values of the document
  // with its defaults; UpdateWrap receives them beside the typed row.
  for (const auto& [k, v] : doc) {
    if (IsZeroValue(v)) zeros[k] = v;
  }
  UserIDOf(doc, "modifyUser", in.user_id);
  if (json::value* at = doc.if_contains("modifyTime"); at && at->is_string()) {
    TimeOfText(*at);
  } else if (!at) {
    doc["modifyTime"] = util::timex::FormatRFC3339(util::timex::Time::Now(deps_.clock, util::timex::Zone::Local()));
  }
  if (json::value* created = doc.if_contains("createTime"); created && created->is_string()) {
    *created = util::timex::FormatRFC3339(ParsedTime(created->get_string()));
  }
  // A deep copy taken after the stamps, so the flows see the modifying user and times, and
  // building the row from `doc` cannot alter what they get.
  const json::object flow_data = util::loose::DeepCopy(doc).as_object();
  const store::TypedRow row = GetExtStruct(in.project, model, doc);
  InputParam acting = scope;
  acting.user_id = deps_.root_user;
  acting.request_type = in.request_type;
  // The writes and flows act as the document's "modifyUser" when that is a text, otherwise as the
  // root user.
  if (const json::value* by = doc.if_contains("modifyUser"); by && by->is_string()) acting.user_id = by->get_string();
  // Stays empty unless "_settings" is a document with members; each write then gets a null asset
  // pointer. It is declared outside the loop because the writes point into it.
  std::optional<store::TypedRow> asset;
  if (const json::value* s = doc.if_contains("_settings"); s && s->is_object() && !s->get_object().empty()) {
    json::object values = s->get_object();
    asset = GetAssetStruct(in.project, model, values);
  }
  // What is sent about each record waits for the answer, in that record's own turn.
  std::map<std::string, std::unique_ptr<AfterCommit>> after;
  // The same row goes to each id; only parent links, message and commit handling differ. An
  // exception stops the loop, so later ids are not written and no flow starts.
  for (const auto& id : ids) {
    const ParentLinks parents = GetParentRecord(id, doc, model);
    std::string metric_message;
    metric_message = errors::WithCode(record::codes::kChangeTextFailed, [&] { return TableFieldData(model, id, doc); });
    store::WriteInput write{in.project, in.table_id, id, acting.user_id, &doc};
    write.asset = asset ? &*asset : nullptr;
    // Held through a pointer in a map that outlives the loop: the reference stays valid as entries
    // are added, and the flows below still need its context.
    AfterCommit& committed = *after.emplace(id, new AfterCommit(Committed(c, in, id))).first->second;
    write.ordered = committed.ordered();
    try {
      deps_.store->UpdateWrap(c, row, write, parents.links, model, zeros, is_device, parents.has_change);
    } catch (...) {
      AnswerUniqueLoss(model, *row.layout, {&doc});
      throw;
    }
    if (!metric_message.empty()) Publish(committed.context(), {"data", in.project, in.table_id, id}, metric_message);
    // Dropped right after this record's write rather than once at the end, so a failure on a later
    // record does not leave this one cached.
    ForgetCached(c, scope, id);
  }
  // Flows start only after the whole loop has succeeded, each with the new document and the record
  // as it was before the update.
  for (const auto& old : selected) {
    const json::value* rid = old.if_contains("id");
    if (!rid || !rid->is_string()) continue;
    const std::string id(rid->get_string());
    const auto held = after.find(id);
    StartFlows(held != after.end() ? held->second->context() : c, acting, id, model, flow_data, old, "工作表记录修改", "");
  }
  return count;
}

// Writes the given documents directly after the table check, without UpdateMany's scope, defaults,
// unique checks, messages or flows. The result is the number of documents passed in, not of rows
// found.
int64_t TableData::UpdateManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                  const std::vector<json::object>& docs) const {
  CheckStorageTable(c, project, table);
  deps_.store->UpdateDocs(c, project, table, docs);
  return static_cast<int64_t>(docs.size());
}

}  // namespace record::write::logic
