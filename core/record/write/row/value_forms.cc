// The value step of a record write (values brought into the forms their fields take, then
// the unique fields checked) and the serial numbers of a new record.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include "core/frame/errors.h"
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/write/row/value_forms.h"
#include "lib/db/error_class.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "core/record/write/models/features.h"

namespace record::write::logic {

namespace logic_values_detail {

// Tries the field's own layout first and, when that throws, the layout FormatTimeFormat finds from
// the text itself. A failure of the second attempt leaves the function, and ToTime turns it into
// its error code. Both readings take the text as local time.
util::timex::Time ParseFirst(std::string_view text, std::string_view first) {
  try {
    return *util::timex::ConvertStringToTime(util::timex::Layout(first), text, util::timex::Zone::Local());
  } catch (const std::exception&) {
    return *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
  }
}

// A time text of the field's format as a time (in its document form), or 120050006.
void ToTime(const json::object& def, json::value& v) {
  // Values other than texts pass through untouched, so a number in a 选择器 field reaches the step
  // after this call in checkTablePropertyDefault unchanged.
  if (!v.is_string()) return;
  const std::string format = TextIn(def, "format");
  const std::string text(v.get_string());
  errors::WithCodeOn<std::exception>(frame::codes::kBadTimeText, [&] {
    util::timex::Time t;
    if (format == "date") {
      t = ParseFirst(text, util::timex::kDateLayout);
    } else if (format == "time") {
      t = ParseFirst(text, "15:04:05");
    } else if (format == "custom") {
      // Without a layout text there is nothing to parse by. The return leaves only the lambda,
      // before v is assigned, so the value stays as it came.
      if (!def.contains("layout") || !def.at("layout").is_string()) return;
      t = *util::timex::ConvertStringToTime(util::timex::Layout(TextIn(def, "layout")), text,
                                            util::timex::Zone::Local());
    } else if (format == "datetime") {
      t = *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
    } else {
      return;
    }
    v = util::timex::FormatRFC3339(t);
  });
}

// The two flags overlap: a missing or non-text dbType sets both, "Double" sets only is_float,
// another text sets only int_column. With both set, "42" becomes the integer 42, and a text
// ParseInt refuses is tried as a float. With only int_column set, that refusal is an error.
void ToNumber(const std::string& key, const json::object& def, json::value& v) {
  const bool is_float = !def.contains("dbType") || !def.at("dbType").is_string() || TextIn(def, "dbType") == "Double";
  // Every number field but a "Double" one has an integer column: its whole numbers stay
  // exact from the body to the column, never through a double.
  const bool int_column = TextIn(def, "dbType") != "Double";
  // Chosen before the try block because every failure in it, the non-finite check included, ends
  // as a 400 with this code and the field's key.
  const int64_t code = is_float ? record::codes::kNotDecimal : record::codes::kNotWhole;
  try {
    if (v.is_string()) {
      const std::string text(v.get_string());
      if (int_column && !is_float) {
        v = util::number::ParseInt(text);
      } else if (int_column) {
        try {
          v = util::number::ParseInt(text);
        } catch (const std::exception&) {
          v = util::number::ParseFloat(text);
        }
      } else {
        v = util::number::ParseFloat(text);
      }
    }
    // An int64, parsed above or sent as one, is final, even in a "Double" field. The conversion
    // below would take a float field's value through a double, which rounds whole numbers beyond
    // 2^53: 9007199254740993 would become 9007199254740992.
    if (v.is_int64()) return;
    json::object holder{{"v", v}};
    v = is_float ? json::value(util::number::GetFloat64NumberFromMap(holder, "v"))
                 : json::value(util::number::GetIntNumberFromMap(holder, "v"));
    // "Infinity", "NaN" and texts beyond the range convert to no number a column keeps.
    if (v.is_double() && !std::isfinite(v.get_double())) throw std::out_of_range("非有限数值");
  } catch (const std::exception&) {
    throw errors::Wrap400ErrResponse(std::current_exception(), code, json::object{{"key", key}}, "");
  }
}

// The mere presence of "relate" is enough, whatever its value, while "relateTo" counts only as a
// text.
bool IsRelation(const json::object& def) {
  return def.contains("relate") || (def.contains("relateTo") && def.at("relateTo").is_string());
}

}  // namespace logic_values_detail

using namespace logic_values_detail;

// Walks the model's fields, so document keys the model does not define stay as they are. Each
// field is converted in place and checked before the next is looked at; a throw can therefore
// leave doc with its earlier fields already converted. CreateNumbered takes its log copy before
// this call, so that copy holds the values unconverted.
void ValueForms::checkTablePropertyDefault(const ctx::Context& c, const std::string& project, const json::object& model,
                                           json::object& doc, const std::string& id, bool unique_check) const {
  const json::object* props = Properties(model);
  if (!props) return;
  const std::string table = model.contains("id") ? std::string(model.at("id").as_string()) : std::string();
  for (const auto& [key, definition] : *props) {
    // An absent or null value is skipped whole: it is neither converted nor checked for
    // uniqueness.
    json::value* v = doc.if_contains(key);
    if (!v || v->is_null() || !definition.is_object()) continue;
    const json::object& def = definition.get_object();
    const std::string type = TextIn(def, "type");
    if (type.empty()) continue;
    if ((type == "array" || type == "object") && IsRelation(def)) {
      try {
        util::loose::FormatObjectToIDListMap(&doc, key, "id");
      } catch (const std::exception&) {
        throw errors::Wrap400ErrResponse(std::current_exception(), record::codes::kRelationUnconvertible,
                                         json::object{{"relateTo", TextIn(def, "relateTo")}}, "");
      }
      // Looked up again because the call above works on the whole document and may have replaced
      // the value v pointed to.
      v = doc.if_contains(key);
    } else if (type == "number") {
      ToNumber(std::string(key), def, *v);
    } else if (type == "string") {
      ToTime(def, *v);
      // A number given to such a field is stored as the text of its whole part: 3 and 3.7 both
      // become "3".
      if (TextIn(def, "config") == "选择器" && v->is_number()) {
        v->emplace_string() = std::to_string(static_cast<int64_t>(std::trunc(v->to_number<double>())));
      }
    }
    const json::value* unique = def.if_contains("unique");
    // Stands after the conversions so that the lookup compares the value in the form it will be
    // stored in, not as the caller wrote it.
    if (unique_check && unique && unique->is_bool() && unique->get_bool()) {
      deps_.reads->CheckUniqueField(c, project, table, id, std::string(key), *v, TextIn(def, "title"));
    }
  }
}

// Expects documents already through checkTablePropertyDefault, since values are compared by their
// JSON text: the number 1 and the text "1" count as different here.
void CheckUniqueWithinBatch(const json::object& model, const std::vector<json::object>& docs) {
  const json::object* props = Properties(model);
  if (!props) return;
  for (const auto& [key, definition] : *props) {
    if (!definition.is_object()) continue;
    const json::value* unique = definition.get_object().if_contains("unique");
    if (!unique || !unique->is_bool() || !unique->get_bool()) continue;
    // Started afresh for each field, so equal values in two different unique fields do not
    // collide.
    std::set<std::string> seen;
    for (const auto& doc : docs) {
      const json::value* v = doc.if_contains(key);
      if (!v || v->is_null() || record::store::Unchecked(*v)) continue;
      // The insert fails when an earlier document gave the same text. With values A, B, A the
      // third document throws.
      if (!seen.insert(json::Marshal(*v)).second) {
        const std::string title = TextIn(definition.get_object(), "title");
        throw errors::NewResponseWithField(400, "", frame::codes::kUniqueValueTaken, json::object{{"title", title}},
                                           "[%s]的值[%s]已被占用", title, record::store::PlainText(*v));
      }
    }
  }
}

void AnswerUniqueLoss(const json::object& model, const entity::TableDesc& layout,
                      const std::vector<const json::object*>& docs) {
  const std::exception_ptr err = std::current_exception();
  if (!err || !db::IsDuplicateKey(err)) return;
  const json::object* props = Properties(model);
  if (!props) return;
  for (const auto& index : layout.indexes) {
    // Only single-column unique indexes are answered, as the message names one field and one
    // value. A clash on a composite index falls through and the function returns.
    if (!index.unique || index.columns.size() != 1 || !db::IsDuplicateOn(err, layout, index.name)) continue;
    const std::string& field = index.columns.front().name;
    const json::value* definition = props->if_contains(field);
    const std::string title = definition && definition->is_object() ? TextIn(definition->get_object(), "title") : "";
    std::string value;
    // Takes the first non-null value among the documents, which in a batch need not be the one
    // that clashed. Null pointers are skipped, and the value stays empty when no document has the
    // field.
    for (const json::object* doc : docs) {
      if (const json::value* v = doc ? doc->if_contains(field) : nullptr; v && !v->is_null()) {
        value = record::store::PlainText(*v);
        break;
      }
    }
    throw errors::NewResponseWithField(400, "", frame::codes::kUniqueValueTaken, json::object{{"title", title}},
                                       "[%s]的值[%s]已被占用", title, value);
  }
}

// Looks at the primary key alone; a clash on another unique index returns here and is
// AnswerUniqueLoss's to answer.
void AnswerIdLoss(const entity::TableDesc& layout, const std::string& id) {
  if (!db::IsDuplicatePrimaryKey(std::current_exception(), layout)) return;
  throw errors::NewResponseWithField(400, "id", frame::codes::kIDTaken, json::object{{"id", id}}, "编号[%s]已被占用", id);
}

}  // namespace record::write::logic
