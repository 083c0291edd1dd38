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
#include "core/record/write/logic_impl.h"
#include "lib/db/error_class.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace record::write::logic {

namespace logic_values_detail {

// Tries the layout the field prescribes, then the one detected from the text itself, so a date
// field also takes a text in another recognised layout. When the second attempt fails too, its
// exception reaches the caller.
util::timex::Time ParseFirst(std::string_view text, std::string_view first) {
  try {
    return *util::timex::ConvertStringToTime(util::timex::Layout(first), text, util::timex::Zone::Local());
  } catch (const std::exception&) {
    return *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
  }
}

// A time text of the field's format as a time (in its document form), or 120050006.
void ToTime(const json::object& def, json::value& v) {
  if (!v.is_string()) return;
  const std::string format = TextIn(def, "format");
  const std::string text(v.get_string());
  // The value is replaced after a successful parse, so the early returns inside leave it as sent:
  // a "custom" field without a text layout, and any format not listed here.
  errors::WithCodeOn<std::exception>(frame::codes::kBadTimeText, [&] {
    util::timex::Time t;
    if (format == "date") {
      t = ParseFirst(text, util::timex::kDateLayout);
    } else if (format == "time") {
      t = ParseFirst(text, "15:04:05");
    } else if (format == "custom") {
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

void ToNumber(const std::string& key, const json::object& def, json::value& v) {
  // Three cases follow from dbType. With none, both flags are true: "7" becomes the integer 7 and
  // "7.5" falls back to a double. With "Double", texts are parsed as floats at once. With any
  // other text, is_float is false and the text must parse as an integer.
  const bool is_float = !def.contains("dbType") || !def.at("dbType").is_string() || TextIn(def, "dbType") == "Double";
  // Every number field but a "Double" one has an integer column: its whole numbers stay
  // exact from the body to the column, never through a double.
  const bool int_column = TextIn(def, "dbType") != "Double";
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
    // Integers leave here, including one sent for a "Double" field, and skip the conversion below
    // that could pass them through a double.
    if (v.is_int64()) return;
    // The number helpers read from a map, so the single value is wrapped under a throwaway key.
    // What arrives here is a double or a value that was neither text nor a signed integer.
    json::object holder{{"v", v}};
    v = is_float ? json::value(util::number::GetFloat64NumberFromMap(holder, "v"))
                 : json::value(util::number::GetIntNumberFromMap(holder, "v"));
    // "Infinity", "NaN" and texts beyond the range convert to no number a column keeps.
    if (v.is_double() && !std::isfinite(v.get_double())) throw std::out_of_range("非有限数值");
  } catch (const std::exception&) {
    throw errors::Wrap400ErrResponse(std::current_exception(), code, json::object{{"key", key}}, "");
  }
}

bool IsRelation(const json::object& def) {
  return def.contains("relate") || (def.contains("relateTo") && def.at("relateTo").is_string());
}

}  // namespace logic_values_detail

using namespace logic_values_detail;

// Walks the model's properties rather than the document's keys, so keys the model does not define
// pass through untouched, as do absent and null values. Each value is converted in place first and
// checked for uniqueness afterwards, so that the check sees the form that will be stored.
void TableData::checkTablePropertyDefault(const ctx::Context& c, const std::string& project, const json::object& model,
                                          json::object& doc, const std::string& id, bool unique_check) const {
  const json::object* props = Properties(model);
  if (!props) return;
  const std::string table = model.contains("id") ? std::string(model.at("id").as_string()) : std::string();
  for (const auto& [key, definition] : *props) {
    json::value* v = doc.if_contains(key);
    if (!v || v->is_null() || !definition.is_object()) continue;
    const json::object& def = definition.get_object();
    const std::string type = TextIn(def, "type");
    // A property without a type gets neither a conversion nor a unique check.
    if (type.empty()) continue;
    if ((type == "array" || type == "object") && IsRelation(def)) {
      try {
        util::loose::FormatObjectToIDListMap(&doc, key, "id");
      } catch (const std::exception&) {
        throw errors::Wrap400ErrResponse(std::current_exception(), record::codes::kRelationUnconvertible,
                                         json::object{{"relateTo", TextIn(def, "relateTo")}}, "");
      }
      // Looked up again, because the call above works on the whole document and may have replaced
      // the value that v pointed to.
      v = doc.if_contains(key);
    } else if (type == "number") {
      ToNumber(std::string(key), def, *v);
    } else if (type == "string") {
      ToTime(def, *v);
      if (TextIn(def, "config") == "选择器" && v->is_number()) {
        // The right side of an assignment is evaluated first, so the number is read before
        // emplace_string discards it; 3.7 becomes "3". ToTime has left it alone, as it handles
        // texts only.
        v->emplace_string() = std::to_string(static_cast<int64_t>(std::trunc(v->to_number<double>())));
      }
    }
    const json::value* unique = def.if_contains("unique");
    if (unique_check && unique && unique->is_bool() && unique->get_bool()) {
      deps_.reads->CheckUniqueField(c, project, table, id, std::string(key), *v, TextIn(def, "title"));
    }
  }
}

// Tells whether a serial number of the model depends on the record count. The count and the newest
// record matter to "linear" rules alone, so a model whose serials use just text, time or random
// parts answers false.
bool NumbersByCount(const json::object& model) {
  const json::object* props = Properties(model);
  if (!props) return false;
  for (const auto& [key, definition] : *props) {
    if (!definition.is_object() || TextIn(definition.get_object(), "config") != "编号") continue;
    const json::value* rules = definition.get_object().if_contains("serialRules");
    if (!rules || !rules->is_array()) continue;
    for (const auto& r : rules->get_array()) {
      if (!r.is_object() || TextIn(r.get_object(), "type") != "num") continue;
      const json::value* num = r.get_object().if_contains("num");
      if (num && num->is_object() && TextIn(num->get_object(), "orderType") == "linear") return true;
    }
  }
  return false;
}

// Compares the documents of one batch with each other, which a check against stored records cannot
// do while none of them is stored yet. Null and absent values may repeat.
void CheckUniqueWithinBatch(const json::object& model, const std::vector<json::object>& docs) {
  const json::object* props = Properties(model);
  if (!props) return;
  for (const auto& [key, definition] : *props) {
    if (!definition.is_object()) continue;
    const json::value* unique = definition.get_object().if_contains("unique");
    if (!unique || !unique->is_bool() || !unique->get_bool()) continue;
    std::set<std::string> seen;
    for (const auto& doc : docs) {
      const json::value* v = doc.if_contains(key);
      if (!v || v->is_null() || record::store::Unchecked(*v)) continue;
      // The JSON text is the key, so the number 1 and the text "1" count as different values; the
      // documents need to be in their converted form for equal values to meet.
      if (!seen.insert(json::Marshal(*v)).second) {
        const std::string title = TextIn(definition.get_object(), "title");
        throw errors::NewResponseWithField(400, "", frame::codes::kUniqueValueTaken, json::object{{"title", title}},
                                           "[%s]的值[%s]已被占用", title, record::store::PlainText(*v));
      }
    }
  }
}

// Turns a duplicate-key error from the database into the same answer the earlier unique checks
// give, for the case where another writer stored the value in between. It reads the exception in
// flight, so it has to be called from a catch handler. It returns normally when the error is of
// another kind or no index matches, and the caller must then deal with the original error.
void AnswerUniqueLoss(const json::object& model, const entity::TableDesc& layout,
                      const std::vector<const json::object*>& docs) {
  const std::exception_ptr err = std::current_exception();
  if (!err || !db::IsDuplicateKey(err)) return;
  const json::object* props = Properties(model);
  if (!props) return;
  for (const auto& index : layout.indexes) {
    // Indexes over several columns are passed over, since the answer names a single field.
    if (!index.unique || index.columns.size() != 1 || !db::IsDuplicateOn(err, layout, index.name)) continue;
    const std::string& field = index.columns.front().name;
    const json::value* definition = props->if_contains(field);
    const std::string title = definition && definition->is_object() ? TextIn(definition->get_object(), "title") : "";
    std::string value;
    for (const json::object* doc : docs) {
      // The value reported comes from the first document that has one for this field; null
      // document pointers are skipped.
      if (const json::value* v = doc ? doc->if_contains(field) : nullptr; v && !v->is_null()) {
        value = record::store::PlainText(*v);
        break;
      }
    }
    throw errors::NewResponseWithField(400, "", frame::codes::kUniqueValueTaken, json::object{{"title", title}},
                                       "[%s]的值[%s]已被占用", title, value);
  }
}

namespace logic_values_detail {

std::string TimePart(const std::string& format, const util::timex::Time& now) {
  // The right-hand texts are layouts written with the reference time 2006-01-02 15:04:05, so on 5
  // March 2024 "YYYYMMDD" gives "20240305". A format not in the table adds nothing to the serial.
  static const std::map<std::string, std::string, std::less<>> kLayouts = {
      {"DD", "02"},         {"MM", "01"},         {"MMDD", "0102"},
      {"YYYY", "2006"},     {"HHmmss", "150405"}, {"YYYYMM", "200601"},
      {"YYYYMMDD", "20060102"}, {"YYYYMMDD-HHmmss", "20060102-150405"},
  };
  auto it = kLayouts.find(format);
  return it == kLayouts.end() ? std::string() : util::timex::Format(now, util::timex::Layout(it->second));
}

// Reads a required integer of a number rule; the caller passes the code, so the answer tells which
// setting could not be read.
int64_t Needed(const json::object& num, std::string_view key, int64_t code) {
  return errors::WithCode(code, [&] { return util::number::GetIntNumberFromMap(num, key); });
}

// The number padded with zeros to the width; a negative number gets them after its sign.
std::string Padded(int64_t n, int64_t width, bool pad) {
  // Negated as unsigned, because the smallest int64 has no positive counterpart and negating it
  // directly would overflow.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  // The width counts digits without the sign: 7 at width 4 gives "0007", -7 gives "-0007", and
  // 12345 is not cut. A zero or negative width pads nothing.
  if (pad && static_cast<int64_t>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return n < 0 ? "-" + digits : digits;
}

std::mt19937_64& Random() {
  static std::mt19937_64 gen{std::random_device{}()};
  return gen;
}

}  // namespace logic_values_detail

// Fills each "编号" field by joining the parts its rules give, in rule order. A linear number is
// start + step * index with an index counted from zero, and count_before and latest move the count
// from which the store's counter is asked.
void TableData::checkTablePropertyDefaultSerialNumber(const ctx::Context& c, const std::string& project,
                                                      const std::string& table, const json::object& model,
                                                      json::object& doc, int64_t count_before,
                                                      const json::object& latest,
                                                      std::vector<store::SerialClaim>* claims) const {
  const json::object* props = Properties(model);
  if (!props) return;
  int64_t count = count_before;  // stays in force for later rules and fields
  // Read once, so the time parts of all fields come from the same instant.
  const util::timex::Time now = util::timex::Time::Now(deps_.clock, util::timex::Zone::Local());
  for (const auto& [key, definition] : *props) {
    if (!definition.is_object()) continue;
    const json::object& def = definition.get_object();
    const json::value* rules = def.if_contains("serialRules");
    if (TextIn(def, "config") != "编号" || !rules || !rules->is_array()) continue;
    if (rules->get_array().empty()) continue;
    std::string serial;
    for (const auto& r : rules->get_array()) {
      if (!r.is_object()) continue;
      const json::object& rule = r.get_object();
      const std::string type = TextIn(rule, "type");
      if (type == "text") {
        serial += TextIn(rule, "text");
      } else if (type == "time") {
        serial += TimePart(TextIn(rule, "time"), now);
      } else if (type == "num") {
        const json::value* n = rule.if_contains("num");
        // A number rule without its settings or an order type adds nothing, but once it has an
        // order type, bitNum must be readable, whatever the order.
        if (!n || !n->is_object() || TextIn(n->get_object(), "orderType").empty()) continue;
        const json::object& num = n->get_object();
        const int64_t bits = Needed(num, "bitNum", record::codes::kBadSerialBits);
        const std::string order = TextIn(num, "orderType");
        if (order == "linear") {
          const int64_t start = Needed(num, "startNum", record::codes::kBadSerialStart);
          const int64_t step = Needed(num, "stepNum", record::codes::kBadSerialStep);
          if (const json::value* last = latest.if_contains(key); last && last->is_string() && step != 0) {
            try {
              const std::string text(last->get_string());
              // The newest serial helps only when its whole text is an integer. One with a letter
              // prefix, such as "A007", leaves the count as it is.
              if (!text.empty() && util::number::IsNumber(text) && text.find('.') == std::string::npos) {
                const int64_t newest = util::number::ParseInt(text);
                // Moves the count past the newest number when deletions have left fewer records
                // than numbers given. With start 100, step 10 and count 2, a newest 150 is not
                // below 120, so the count becomes (150 - 100) / 10 + 1 = 6 and index 6 gives 160.
                if (newest >= start + step * count) count = (newest - start) / step + 1;
              }
            } catch (const std::exception&) {
              // beyond the integer range: the count alone decides
            }
          }
          // The counter hands each index out once, whatever writers race for it.
          const std::string counter = table + "/" + std::string(key) + "/" + serial;
          // The counter's name includes the text joined so far, so a date ahead of the number
          // gives each day a counter of its own, as in "orders/no/20240305".
          int64_t index = 0;
          // With a claims list the index is peeked and the claim is left with the caller; without
          // one, a single index is taken from the counter right here.
          if (claims) {
            claims->push_back(deps_.store->PeekSerial(c, project, counter, count));
            index = claims->back().index;
          } else {
            index = deps_.store->TakeSerial(c, project, counter, count, 1);
          }
          // Padding is the default; only a notPatchNum that is boolean true turns it off.
          const json::value* no_pad = num.if_contains("notPatchNum");
          serial += Padded(start + step * index, bits, !(no_pad && no_pad->is_bool() && no_pad->get_bool()));
        } else if (order == "random") {
          // 10^18 still fits in an int64 while 10^19 does not, so 18 digits is the limit for the
          // power computed below.
          if (bits < 0 || bits > 18) {
            throw errors::Wrap400Err(std::make_exception_ptr(std::out_of_range("bitNum 需在0到18之间")),
                                     record::codes::kBadSerialBits);
          }
          int64_t upper = 1;
          for (int64_t i = 0; i < bits; ++i) upper *= 10;
          // The lower bound keeps the first digit from being zero, so the text has exactly bitNum
          // digits: 3 gives upper 1000, lower 100 and a pick of 0 to 899, hence 100 to 999. For 0
          // the range shrinks to the single value 0.
          const int64_t lower = bits == 0 ? 0 : upper / 10;
          std::uniform_int_distribution<int64_t> pick(0, std::max<int64_t>(upper - lower - 1, 0));
          serial += std::to_string(lower + pick(Random()));
        }
      }
    }
    // Replaces whatever the document held under this key, even when the rules contributed nothing
    // and the serial is empty.
    doc[key] = serial;
  }
}

}  // namespace record::write::logic
