/*
 * Turns the definitions under "properties" into column descriptions, and converts and checks a
 * user's custom values against the same definitions. Both passes walk the definitions rather than
 * the values, so a value without a definition is left as it is. CheckUserCustomProperty rewrites
 * the caller's object member by member, which means that a failure leaves the members handled
 * before it already converted. The unique check comes after the conversion of each member and
 * compares the converted value with those of the project's other users. AddFormatedList applies
 * the same id conversion to the members named after department-type tables.
 */
#include "core/user/store/store_custom.h"

#include <cmath>

#include "core/frame/errors.h"
#include "core/record/errors.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace user::store {

namespace {

// `target` is matched against a definition's "relateTo"; `kind` then becomes the column's
// "relateTo" and `label` its "relateName". "Warning", for instance, gives "warning" and "desc".
struct Relation {
  std::string_view target, kind, label;
};
constexpr Relation kRelations[] = {
    {"Node", "node", "name"},       {"Model", "model", "name"}, {"User", "user", "name"},
    {"Department", "dept", "name"}, {"Role", "role", "name"},   {"Warning", "warning", "desc"},
};

const json::value* Member(const json::object& o, std::string_view key) { return o.if_contains(key); }

std::string Text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Needed beside Text, which returns an empty string both for a missing member and for a text that
// is empty.
bool IsText(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string();
}

// Null when the member is missing, is no array or cannot be converted, so a column without options
// differs from one with an empty list. Other scalars become texts: [1,"x"] gives ["1","x"].
json::value OptionTexts(const json::value* v) {
  if (!v || !v->is_array()) return nullptr;
  auto list = util::loose::InterfaceListToStringList(v->get_array());
  if (!list) return nullptr;
  json::array out;
  for (auto& s : *list) out.emplace_back(s);
  return out;
}

std::string ToLower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass
  // through unsigned char first.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The first key of the relation's field list ("first") or the last ("last").
std::string FieldKey(const json::object& relate, bool last) {
  const json::value* fields = relate.if_contains("fields");
  if (!fields || !fields->is_array()) return {};
  std::string found;
  for (const auto& f : fields->get_array()) {
    // Entries without a text "key" are passed over, so the last key is that of the last usable
    // entry, which need not be the last one in the list.
    if (!f.is_object() || !IsText(f.get_object(), "key")) continue;
    found = Text(f.get_object(), "key");
    if (!last) return found;
  }
  return found;
}

// "date" and "time" try their plain layout first and then one derived from the text, so
// "2024-03-05 10:00:00" is accepted for a date too. "datetime" has only the derived layout, and
// any other format reads the definition's own "layout". Text without a zone is read as local time,
// and text that fits no layout throws.
util::timex::Time ParseTimeValue(const std::string& format, const json::object& def, const std::string& text) {
  using namespace util::timex;
  const Zone local = Zone::Local();
  const auto derived = [&] { return Parse(FormatTimeFormat(text), text, local); };
  if (format == "date") {
    if (auto t = TryParse(Layout("2006-01-02"), text, local)) return *t;
    return derived();
  }
  if (format == "time") {
    if (auto t = TryParse(Layout("15:04:05"), text, local)) return *t;
    return derived();
  }
  if (format == "datetime") return derived();
  return Parse(Layout(Text(def, "layout")), text, local);
}

// Stored values come back as JSON: numbers as doubles, times as RFC 3339 text. Numbers
// compare by value and times as instants, whatever form each side is in.
bool SameValue(const json::value& stored, const json::value& given) {
  if (stored.is_number() && given.is_number()) return stored.to_number<double>() == given.to_number<double>();
  if (stored.is_string() && given.is_string()) {
    if (stored.get_string() == given.get_string()) return true;
    // Reached when the texts differ. "2024-03-05T00:00:00Z" and "2024-03-05T08:00:00+08:00" are
    // the same instant and so the same value, while texts that are no times, such as "A" and "B",
    // throw in the parser and count as different.
    try {
      return util::timex::ParseRFC3339(stored.get_string()).UnixNano() ==
             util::timex::ParseRFC3339(given.get_string()).UnixNano();
    } catch (const std::exception&) {
      return false;
    }
  }
  return stored == given;
}

std::string PlainText(const json::value& v) {
  // Returned directly because Marshal would put quotes around the text in the error message.
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_number() || v.is_bool() || v.is_null()) return util::loose::InterfaceTypeToString(v);
  return json::Marshal(v);
}

}  // namespace

CustomFields::CustomFields(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

std::map<std::string, json::object> CustomFields::GetCustomUserProp(const json::object& expand) {
  std::map<std::string, json::object> out;
  const json::value* props = expand.if_contains("properties");
  if (!props || !props->is_object()) return out;
  for (const auto& [name, value] : props->get_object()) {
    if (!value.is_object() || !IsText(value.get_object(), "type")) continue;
    const json::object& def = value.get_object();
    const std::string type = Text(def, "type");
    // Each description starts with the full set of members, so readers find them all whatever the
    // type; the branches below only overwrite defaults.
    json::object col{{"name", std::string(name)}, {"type", type}, {"fieldType", ""},   {"required", false},
                     {"relateTo", ""},           {"dbType", ""},  {"format", ""},      {"layout", ""},
                     {"relateName", ""},         {"specialObj", ""}, {"unique", false}, {"isForeign", false},
                     {"relateField", ""},        {"enum1", nullptr}, {"enum_title1", nullptr}};
    if (const json::value* need = Member(def, "need"); need && need->is_bool()) col["required"] = need->get_bool();
    const std::string field_type = Text(def, "fieldType");
    if (IsText(def, "fieldType")) col["fieldType"] = field_type;
    // Tested before the type, so an array with fieldType "select" and relateTo "User" gets its
    // options and no relation.
    if (field_type == "select") {
      col["enum1"] = OptionTexts(Member(def, "enum1"));
      col["enum_title1"] = OptionTexts(Member(def, "enum_title1"));
    } else if (type == "array" || type == "object") {
      // A text "relateTo" wins over a "relate" object, and a plain "fieldType" counts only when
      // neither is there.
      if (IsText(def, "relateTo")) {
        const std::string target = Text(def, "relateTo");
        // Set before the lookup, so a target outside kRelations still gets a field type: "Gadget"
        // gives "gadget" with "relateTo" and "relateName" left empty.
        col["fieldType"] = ToLower(target);
        for (const auto& r : kRelations) {
          if (r.target == target) {
            col["relateTo"] = std::string(r.kind);
            col["relateName"] = std::string(r.label);
          }
        }
      } else if (const json::value* relate = Member(def, "relate"); relate && relate->is_object()) {
        const json::object& rel = relate->get_object();
        if (IsText(rel, "id")) {
          col["relateTo"] = Text(rel, "id");
          col["fieldType"] = Text(rel, "id");
          col["relateField"] = FieldKey(rel, true);
        }
        // An explicit name wins over the first field key. With the fields a and b and no
        // "relateName", the column shows "a" here and has "b" as its "relateField".
        col["relateName"] = IsText(rel, "relateName") ? Text(rel, "relateName") : FieldKey(rel, false);
      } else if (IsText(def, "fieldType")) {
        col["specialObj"] = field_type;
      }
    } else if (type == "number") {
      if (IsText(def, "dbType")) col["dbType"] = Text(def, "dbType");
    } else if (type == "string") {
      if (IsText(def, "format")) col["format"] = Text(def, "format");
      if (Text(def, "format") == "custom" && IsText(def, "layout")) col["layout"] = Text(def, "layout");
    }
    if (const json::value* u = Member(def, "unique"); u && u->is_bool() && u->get_bool()) col["unique"] = true;
    // When two definitions end up under one key, the later one replaces the earlier. The column's
    // "name" keeps the property name even when "key" differs from it.
    out[IsText(def, "key") ? Text(def, "key") : std::string(name)] = std::move(col);
  }
  return out;
}

void CustomFields::CheckUserCustomProperty(const ctx::Context& c, std::string_view project, const json::object& expand,
                                           json::object* doc, std::string_view id) const {
  const json::value* props = expand.if_contains("properties");
  if (!props || !props->is_object()) return;
  for (const auto& [name, value] : props->get_object()) {
    json::value* v = doc->if_contains(name);
    // Absent and null values skip the unique check as well as the conversion, so several users can
    // have null in a unique field.
    if (!v || v->is_null() || !value.is_object()) continue;
    const json::object& def = value.get_object();
    const std::string type = Text(def, "type");
    if (type == "array" || type == "object") {
      if (IsText(def, "relateTo") || def.contains("relate")) {
        try {
          // Lists and single objects are both reduced to ids: [{"id":"u1"},"u2"] becomes
          // ["u1","u2"] and {"id":"r1"} becomes "r1". An object without an id fails and is
          // reported as a 400 naming the relation.
          util::loose::FormatObjectToIDListMap(doc, name, "id");
        } catch (...) {
          throw errors::Wrap400ErrResponse(std::current_exception(), record::codes::kRelationUnconvertible,
                                           json::object{{"relateTo", Text(def, "relateTo")}}, "");
        }
      }
    } else if (type == "number") {
      // A "dbType" other than "Double" asks for a whole number, and a missing one for a decimal.
      // The flag picks the parser, the getter and the error code together.
      const bool whole = IsText(def, "dbType") && Text(def, "dbType") != "Double";
      const int64_t code = whole ? record::codes::kNotWhole : record::codes::kNotDecimal;
      try {
        // The getters read from an object by key, hence the one-member holder. Text is parsed into
        // it first, so for a whole number 7.9 is cut to 7 while the text "7.9" is refused by
        // ParseInt. The value itself changes only once everything has succeeded.
        json::object holder{{"v", *v}};
        if (v->is_string()) {
          holder["v"] = whole ? json::value(util::number::ParseInt(v->get_string()))
                              : json::value(util::number::ParseFloat(v->get_string()));
        }
        *v = whole ? json::value(util::number::GetIntNumberFromMap(holder, "v"))
                   : json::value(util::number::GetFloat64NumberFromMap(holder, "v"));
      } catch (...) {
        throw errors::Wrap400ErrResponse(std::current_exception(), code, json::object{{"key", std::string(name)}},
                                         "");
      }
    } else if (type == "string") {
      const std::string format = Text(def, "format");
      const bool parsed = format == "date" || format == "time" || format == "datetime" ||
                          (format == "custom" && IsText(def, "layout"));
      if (parsed && v->is_string()) {
        // The result is RFC 3339 text, the form in which SameValue can compare instants. A text
        // that cannot be read gets the bad-time code.
        errors::WithCode(frame::codes::kBadTimeText, [&] {
          *v = util::timex::FormatRFC3339(ParseTimeValue(format, def, std::string(v->get_string())));
        });
      }
      // A selector keeps its choice as text, so 3.7 is cut to 3 and stored as "3". Values that are
      // no number, such as true, make GetFloatNumber throw and stay unchanged.
      if (Text(def, "config") == "选择器" && !v->is_string()) {
        try {
          *v = format::Sprintf("%d", static_cast<int64_t>(std::trunc(util::number::GetFloatNumber(*v))));
        } catch (const std::exception&) {
        }
      }
    }
    // Must follow the conversions: a given "7" has become the number 7 by now and so matches a
    // stored 7.0.
    if (const json::value* u = Member(def, "unique"); u && u->is_bool() && u->get_bool()) {
      const json::value* title = def.if_contains("title");
      CheckUniqueField(c, project, id, name, *v, title ? *title : json::value(nullptr));
    }
  }
}

// Reads the project's other users and compares in code, because SameValue's rules for numbers and
// instants go beyond plain equality. Each unique value that is set costs one such read.
void CustomFields::CheckUniqueField(const ctx::Context& c, std::string_view project, std::string_view id,
                                    std::string_view field, const json::value& value, const json::value& title) const {
  db::QueryOption q;
  // Leaves out the user's own row, so saving an unchanged value again is not refused.
  q.filter = json::object{{"id", json::object{{"$ne", std::string(id)}}}};
  db::Holder rows{{}, &entity::UserSchemaNoStruct().Table()};
  db_->FindFilter(c, project, "user", std::move(q), &rows);
  for (const auto& row : rows.rows) {
    const json::object doc = entity::UserSchemaNoStruct().FromEntity(row);
    const json::value* custom = doc.if_contains("custom");
    if (!custom || !custom->is_object()) continue;
    const json::value* held = custom->get_object().if_contains(field);
    if (!held || held->is_null() || !SameValue(*held, value)) continue;
    throw errors::New400ErrResponse(frame::codes::kUniqueValueTaken, json::object{{"title", title}}, "[%s]的值[%s]已被占用",
                                    PlainText(title), PlainText(value));
  }
}

void CustomFields::AddFormatedList(json::object* doc, const std::vector<json::object>& dept_tables) {
  for (const auto& table : dept_tables) {
    const std::string tid = Text(table, "id");
    // A table the document has no member for is skipped, but a null member is converted too and
    // becomes an empty text. Errors of the conversion reach the caller unwrapped.
    if (!doc->contains(tid)) continue;
    util::loose::FormatObjectToIDListMap(doc, tid, "id");
  }
}

}  // namespace user::store
