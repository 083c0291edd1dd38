/*
 * Turns query items, given as JSON objects, into the text of Flux scripts. BuildScripts calls
 * Script once per item; Script reads the item's keys, lets small helpers check and write each
 * part, and joins the parts with "|>" in a fixed order: source, range, filter, geo region, fill,
 * sort, limit, yield. A helper that has nothing to add returns an empty string and its stage is
 * left out, while input it cannot accept is thrown as a 400 that names the item. The ids and
 * aliases of an item are recorded only once its script is complete.
 */
#include "core/timeseries/flux/script.h"

#include <cctype>
#include <cmath>
#include <optional>

#include "core/timeseries/errors.h"
#include "core/timeseries/influxql/condition.h"
#include "lib/errors/response_error.h"
#include "lib/flux/query/result.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/tsdb/series_name.h"
#include "lib/util/filter_rewrite.h"
#include "lib/util/loose_values.h"

namespace timeseries::flux {

namespace {

// The item number counts from 1, as the message shows it to the caller; the key and number also
// travel as data beside the message.
errors::ResponseError Refused(std::string_view key, size_t item, std::string_view why) {
  return errors::NewResponse(400, 400, json::object{{"key", key}, {"item", int64_t(item)}}, "第 %d 个查询项的 %s无法识别: %s",
                             item, key, why);
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Callers check that the value is an array before they come here. One element that is not text
// refuses the whole list instead of being dropped.
std::vector<std::string> Texts(const json::value& list, std::string_view key, size_t item) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.as_array().size(); ++i) {
    const auto& v = list.as_array()[i];
    if (!v.is_string()) throw Refused(key, item, format::Sprintf("第 %d 个元素不是文本", i + 1));
    out.emplace_back(v.get_string());
  }
  return out;
}

// The values as one pattern, written as it stands between "/"s.
std::string Alternatives(const std::vector<std::string>& values, bool anchored) {
  // Each value gets its own anchors because "|" binds loosest in a pattern: r.1 and r$2 become
  // ^r\.1$|^r\$2$, so each must match the whole tag. Callers keep empty lists out, since without
  // values there is no pattern to write.
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += '|';
    out += anchored ? "^" + influxql::RegexLiteral(values[i]) + "$" : influxql::RegexLiteral(values[i]);
  }
  return influxql::PatternBody(out);
}

// Accepts one or more pairs of digits and unit with nothing between them. "1h30m" passes; "h"
// fails for want of digits, and "1" or "1.5h" fails because the unit read after the first digits
// is empty.
bool IsDuration(std::string_view d) {
  if (d.empty()) return false;
  size_t at = 0;
  while (at < d.size()) {
    const size_t digits = at;
    while (at < d.size() && std::isdigit(static_cast<unsigned char>(d[at]))) ++at;
    if (at == digits) return false;
    const size_t unit = at;
    while (at < d.size() && std::isalpha(static_cast<unsigned char>(d[at]))) ++at;
    // The whole run of letters is taken as the unit, so "1mo" is read as months and not as minutes
    // followed by a stray letter.
    const std::string_view u = d.substr(unit, at - unit);
    if (u != "ns" && u != "us" && u != "ms" && u != "s" && u != "m" && u != "h" && u != "d" && u != "w" &&
        u != "mo" && u != "y") {
      return false;
    }
  }
  return true;
}

// A range bound as the script writes it: a time (at UTC), now(), or now() plus or minus a
// duration (a duration relative to now, as range takes it).
std::optional<std::string> Bound(std::string text) {
  // Quotes are dropped wherever they stand, because a Flux time is written bare while the items
  // put it between single quotes.
  std::string t;
  for (char ch : text) {
    if (ch != '\'') t += ch;
  }
  t = Trim(t);
  if (t.rfind("now()", 0) == 0) {
    std::string rest = Trim(t.substr(5));
    if (rest.empty()) return "now()";
    const char sign = rest[0];
    if (sign != '+' && sign != '-') return std::nullopt;
    const std::string duration = Trim(rest.substr(1));
    if (!IsDuration(duration)) return std::nullopt;
    // A plus sign is left out and a minus kept: "now() - 1h" gives "-1h" and "now() + 2d" gives
    // "2d".
    return (sign == '-' ? "-" : "") + duration;
  }
  // A time text of the items' forms (a local one in the service's zone), else any time
  // Flux itself reads; either is written as the instant at UTC.
  if (const auto nanos = influxql::ReadTimeText(t)) return influxql::InstantText(*nanos);
  try {
    // The parser throws on text it cannot read, which becomes an empty result here, so that the
    // caller can refuse it with the item's number. A time is written anew from its parsed instant,
    // not copied from the item.
    const auto at = ::flux::query::ParseDateTime(t);
    return ::flux::query::ValueText(::flux::query::DateTime{at.unix_nanos, 0});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A missing key or a value that is not a number counts as 0, so a circle without a radius is
// written with radius 0.000000.
double NumberOf(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_number() ? it->value().to_number<double>() : 0;
}

// An empty return means no geo stage. That is the answer for a value that is not an object and for
// a type other than the three below; only a polygon without a list of points is refused.
std::string GeoStage(const json::value& geo, size_t position) {
  if (!geo.is_object()) return "";
  const auto& g = geo.get_object();
  auto type = g.find("type");
  if (type == g.end() || !type->value().is_string()) return "";
  std::string region;
  if (type->value().get_string() == "box") {
    // The decimals matter: Flux tells floats from integers by the literal, and coordinates are
    // floats, so 1 has to be written as 1.000000.
    region = format::Sprintf("{minLat: %f, maxLat: %f, minLon: %f, maxLon: %f}", NumberOf(g, "minLat"),
                             NumberOf(g, "maxLat"), NumberOf(g, "minLon"), NumberOf(g, "maxLon"));
  } else if (type->value().get_string() == "circle") {
    region = format::Sprintf("{lat: %f, lon: %f, radius: %f}", NumberOf(g, "lat"), NumberOf(g, "lon"),
                             NumberOf(g, "radius"));
  } else if (type->value().get_string() == "polygon") {
    auto points = g.find("points");
    if (points == g.end() || !points->value().is_array()) throw Refused("geo.points", position, "应为坐标点列表");
    std::string list;
    for (const auto& p : points->value().get_array()) {
      if (!p.is_object()) continue;
      const auto& o = p.get_object();
      auto lat = o.find("lat"), lon = o.find("lon");
      // A point without both numbers is left out and the rest are kept. The comma depends on what
      // is already in the list, so a skipped first point leaves no stray comma.
      if (lat == o.end() || lon == o.end() || !lat->value().is_number() || !lon->value().is_number()) continue;
      if (!list.empty()) list += ",";
      list += format::Sprintf("{lat:%f,lon:%f}", lat->value().to_number<double>(), lon->value().to_number<double>());
    }
    region = "{points: [" + list + "]}";
  } else {
    return "";
  }
  std::string strict;
  // Without a boolean here the argument is omitted and Flux applies its own default.
  if (auto s = g.find("strict"); s != g.end() && s->value().is_bool()) {
    strict = s->value().get_bool() ? ",strict:true" : ",strict:false";
  }
  return " geo.filterRows(region: " + region + strict + ") ";
}

// The fill stage: a value (a number) or the previous value.
std::string FillStage(const json::value& fill, size_t position) {
  if (!fill.is_string()) return "";
  std::string t = Trim(fill.get_string());
  // Spaces and letter case are removed before comparing, so "usePrevious: true" and
  // "USEPREVIOUS:TRUE" are the same request.
  std::string compact;
  for (char ch : t) {
    if (!std::isspace(static_cast<unsigned char>(ch))) compact += char(std::tolower(static_cast<unsigned char>(ch)));
  }
  if (compact == "null" || compact == "none" || compact.empty()) return "";
  if (compact == "previous" || compact == "useprevious:true") return "fill(usePrevious: true)";
  std::string number = compact.rfind("value:", 0) == 0 ? compact.substr(6) : compact;
  char* end = nullptr;
  const double n = std::strtod(number.c_str(), &end);
  // The number must use up the whole text: "value: 3.5" is cut to "3.5" and passes, "3x" stops at
  // the x and is refused. The empty test catches a bare "value:", and the finite test is needed
  // because strtod also reads "inf" and "nan".
  if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(n)) {
    throw Refused("fill", position, "应为 previous、usePrevious: true 或数字");
  }
  return "fill(value: " + format::Sprintf("%v", n) + ")";
}

std::string Script(const json::object& raw, size_t position, const std::string& db_name, const std::string& project,
                   Scripts& out, convert::AliasMap& aliases) {
  auto fields = raw.find("fields");
  if (fields == raw.end()) throw errors::New400Response(codes::kNoFields, "没有指定要查询的字段");
  std::string field_condition;
  std::vector<std::string> field_texts;
  if (fields->value().is_array()) {
    const auto& list = fields->value().get_array();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string() || list[i].get_string().empty()) {
        throw errors::New400ErrResponse(codes::kFieldRefused, json::object{{"index", int64_t(i + 1)}},
                                        "fields字段中第 %d 个的值为空或者类型错误", i + 1);
      }
      field_texts.emplace_back(list[i].get_string());
      // Only the field's own name is compared: mean("p2") AS avg filters on p2. The full text is
      // kept in field_texts for the aliases.
      const std::string id = StringLiteral(util::query::GetDataQueryField(list[i].get_string()));
      // Several fields are put in parentheses because "and" binds tighter than "or" in Flux;
      // without them a record matching a later field would pass whatever its measurement or id. A
      // single field needs none.
      if (list.size() == 1) {
        field_condition = " and  r._field == " + id + " ";
      } else if (i == 0) {
        field_condition = " and (  r._field == " + id + " or ";
      } else if (i + 1 < list.size()) {
        field_condition += " r._field == " + id + " or ";
      } else {
        field_condition += " r._field == " + id + ") ";
      }
    }
  }

  std::string model_id, record_id;
  if (auto it = raw.find("tableId"); it != raw.end() && it->value().is_string()) model_id = it->value().get_string();
  // When both keys hold text, "tablename" wins over "tableId". This must be settled before the
  // record id is read, which is refused without a model.
  if (auto it = raw.find("tablename"); it != raw.end() && it->value().is_string()) model_id = it->value().get_string();
  std::string record_condition;
  if (auto it = raw.find("id"); it != raw.end()) {
    record_id = util::loose::InterfaceTypeToString(it->value());
    if (model_id.empty()) {
      throw errors::New400ErrResponse(codes::kIDWithoutModel, json::object{{"id", record_id}}, "未指定表记录ID %s 对应的表",
                                      record_id);
    }
    record_condition = " and r.id == " + StringLiteral(record_id) + " ";
  }

  std::string department_condition;
  if (auto it = raw.find("department"); it != raw.end()) {
    std::vector<std::string> departments;
    if (it->value().is_array()) {
      departments = Texts(it->value(), "department", position);
    } else if (it->value().is_object()) {
      // The object form maps a model to its department ids, and the two are joined as the tag
      // value: {"m": ["d1"]} looks for "m_d1".
      for (const auto& [model, ids] : it->value().get_object()) {
        if (!ids.is_array()) continue;
        for (const auto& id : Texts(ids, "department." + std::string(model), position)) {
          departments.push_back(std::string(model) + "_" + id);
        }
      }
    }
    if (!departments.empty()) department_condition = " and r.department =~ /" + Alternatives(departments, false) + "/ ";
  }
  std::string permitted;
  for (auto [key, anchored] : {std::pair{"andDeptId", false}, std::pair{"andDataId", true}}) {
    auto it = raw.find(key);
    if (it == raw.end() || !it->value().is_array()) continue;
    const auto ids = Texts(it->value(), key, position);
    // Unlike an empty department list above, which adds no condition, an empty permitted list ends
    // the call: leaving the condition out would widen the answer to records outside the caller's
    // permissions.
    if (ids.empty()) throw errors::New400Response(codes::kNoPermittedRecord, "权限范围内没有可以查看的设备");
    permitted += std::string(anchored ? " and r.id =~ /" : " and r.department =~ /") + Alternatives(ids, anchored) + "/ ";
  }

  std::string range;
  if (auto it = raw.find("where"); it != raw.end() && it->value().is_array()) {
    // Where several entries bound the same side, the last one stands.
    std::optional<std::string> start, stop;
    for (const auto& w : it->value().get_array()) {
      if (!w.is_string()) continue;
      const std::string text(w.get_string());
      size_t at;
      std::optional<std::string>* slot;
      size_t skip;
      // The two-character signs are tried before their one-character forms; otherwise ">= 5" would
      // be cut after ">" and leave "= 5" as the bound.
      if ((at = text.find(">=")) != std::string::npos) {
        slot = &start, skip = 2;
      } else if ((at = text.find('>')) != std::string::npos) {
        slot = &start, skip = 1;
      } else if ((at = text.find("<=")) != std::string::npos) {
        slot = &stop, skip = 2;
      } else if ((at = text.find('<')) != std::string::npos) {
        slot = &stop, skip = 1;
      } else {
        continue;
      }
      auto bound = Bound(text.substr(at + skip));
      if (!bound) throw Refused("where", position, "时间范围应为 RFC 3339 时间、now() 或 now() 加减时长");
      *slot = *bound;
    }
    // Flux's range needs a start, so an item with only an upper bound starts at 1970.
    if (start || stop) {
      range = "range(start: " + start.value_or("1970-01-01T00:00:00Z") + (stop ? ", stop: " + *stop : "") + ")";
    }
  }

  std::string geo;
  if (auto it = raw.find("geo"); it != raw.end()) geo = GeoStage(it->value(), position);
  std::string fill, sort, limit;
  if (auto it = raw.find("fill"); it != raw.end()) fill = FillStage(it->value(), position);
  if (auto it = raw.find("order"); it != raw.end() && it->value().is_string()) {
    sort = "sort(columns:[" + StringLiteral(it->value().get_string()) + "])";
  }
  if (auto it = raw.find("limit"); it != raw.end() && it->value().is_number()) {
    const double n = it->value().to_number<double>();
    // Checked before formatting, since a negative, infinite or NaN count is nothing limit can
    // take.
    if (!std::isfinite(n) || n < 0) throw Refused("limit", position, "应为不小于0的数字");
    limit = format::Sprintf("limit (n:%.0f)", n);
  }

  std::vector<std::string> stages{"from(bucket:" + StringLiteral(db_name + "/autogen") + ")"};
  if (!range.empty()) stages.push_back(range);
  // Each condition begins with its own " and ", so the parts can be appended in any combination
  // after the measurement test, which is always present.
  stages.push_back("filter(fn: (r) => r._measurement == " + StringLiteral(tsdb::InfluxMeasurement(project, model_id)) + field_condition +
                   record_condition + department_condition + permitted + " )");
  for (const std::string* s : {&geo, &fill, &sort, &limit}) {
    if (!s->empty()) stages.push_back(*s);
  }
  stages.emplace_back("yield()");
  // Flux wants imports ahead of other statements, and this one is needed only when a region stage
  // was written.
  std::string script = geo.empty() ? "" : "import \"experimental/geo\"\n";
  for (size_t i = 0; i < stages.size(); ++i) script += (i ? "|>" : "") + stages[i];

  out.record_ids.push_back(record_id);
  out.model_ids.push_back(model_id);
  convert::FormatTagAliasMap(field_texts, aliases, model_id);
  return script;
}

}  // namespace

bool HasGeoItem(const std::vector<json::object>& items) {
  for (const auto& item : items) {
    // The key alone decides, whatever its value: "geo": {} counts although it yields no region
    // stage.
    if (item.contains("geo")) return true;
  }
  return false;
}

Scripts BuildScripts(const std::vector<json::object>& items, const std::string& db_name, const std::string& project,
                     convert::AliasMap& aliases) {
  Scripts out;
  for (size_t i = 0; i < items.size(); ++i) {
    // Script appends to the id lists of out itself and the text is added on its return, so index i
    // means the same item in all three lists.
    out.texts.push_back(Script(items[i], i + 1, db_name, project, out, aliases));
    logger::Debugf("sqlString:%s", out.texts.back());
  }
  return out;
}

// "$" is escaped because "${" opens an interpolated expression inside a Flux string. Other bytes
// pass unchanged, which keeps UTF-8 text whole, as its multi-byte characters contain no ASCII
// bytes.
std::string StringLiteral(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    switch (ch) {
      case '"':
      case '\\':
      case '$':
        out += '\\';
        out += ch;
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += ch;
    }
  }
  return out + "\"";
}

}  // namespace timeseries::flux
