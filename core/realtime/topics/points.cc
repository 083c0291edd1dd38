/*
 * Works out how one incoming point value is stored, or that it is not stored at all. PlanPoint
 * first checks that the point is shown, then converts the value by its JSON type, picks the
 * column, and last derives the due second. An empty result at any of these steps drops this point
 * only, since the function keeps no state between calls. Conversion has to precede the column
 * choice, because a point without a column of its own turns the converted value into text.
 */
#include "core/realtime/topics/points.h"

#include <cmath>

#include "core/realtime/rounding.h"
#include "lib/crypto/hex.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"

namespace realtime::topics {
namespace {

// Folds an absent member and a null one into nullptr, so callers need a single test.
const json::value* At(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// Absent, null and {} all count as empty; a schema of another type, such as [], does not.
bool EmptySchema(const json::object& setting) {
  const json::value* schema = At(setting, "fieldSchema");
  return schema == nullptr || (schema->is_object() && schema->as_object().empty());
}

entity::Value ColumnValue(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return std::monostate{};
    case boost::json::kind::bool_: return v.as_bool();
    case boost::json::kind::int64: return v.as_int64();
    case boost::json::kind::uint64: return v.as_uint64();
    case boost::json::kind::double_: return v.as_double();
    case boost::json::kind::string: return std::string(v.as_string());
    // Arrays and objects are stored as their JSON text.
    default: return json::Marshal(v);
  }
}

}  // namespace

std::optional<PointPlan> PlanPoint(const json::object& definition, const std::string& record, const std::string& tag,
                                   const json::value& value, int64_t receipt_second) {
  const json::value* setting_value = At(definition, "showInTableSetting");
  if (setting_value == nullptr || !setting_value->is_object()) return std::nullopt;
  const json::object& setting = setting_value->as_object();
  const json::value* shown = At(setting, "showInTable");
  if (shown == nullptr || !shown->is_bool() || !shown->as_bool()) return std::nullopt;

  PointPlan plan;
  // Rounding comes before any text is made, so a text column gets the rounded number too. A uint64
  // value is not rounded; it passes through ColumnValue as it is.
  if (value.is_int64() || value.is_double()) {
    const double number = value.is_int64() ? static_cast<double>(value.as_int64()) : value.as_double();
    const auto rounded = RoundByFixed(definition, number, record, tag);
    if (!rounded) return std::nullopt;
    plan.value.value = *rounded;
  } else if (value.is_string() && value.as_string().size() >= 5 && value.as_string().starts_with("hex__")) {
    try {
      // Only what follows the five prefix characters is decoded: "hex__0aff" gives the two bytes
      // 0a and ff, and "hex__" alone gives an empty byte string.
      plan.value.value = crypto::HexDecode(std::string_view(value.as_string()).substr(5));
      plan.value.bytes = true;
    } catch (const std::exception& e) {
      logger::Warnf("资产(%s)的数据点(%+v)上数值从十六进制转字节数组失败:%s", record, tag, e.what());
      return std::nullopt;
    }
  } else {
    plan.value.value = ColumnValue(value);
  }

  const std::string select = At(setting, "selectFieldKey") && setting.at("selectFieldKey").is_string()
                                 ? std::string(setting.at("selectFieldKey").as_string())
                                 : std::string();
  if (select.empty() && EmptySchema(setting)) {
    // The record's own column of the point holds its text.
    std::string text;
    // Bytes, null, arrays and objects leave the text empty; only numbers, booleans and real JSON
    // strings fill it. The value.is_string() test below keeps out the JSON text that ColumnValue
    // made.
    if (!plan.value.bytes) {
      const auto& v = plan.value.value;
      if (const auto* d = std::get_if<double>(&v)) {
        text = util::loose::InterfaceTypeToString(json::value(*d));
      } else if (const auto* s = std::get_if<std::string>(&v); s && value.is_string()) {
        text = *s;
      } else if (const auto* b = std::get_if<bool>(&v)) {
        text = *b ? "true" : "false";
      } else if (const auto* i = std::get_if<int64_t>(&v)) {
        text = std::to_string(*i);
      } else if (const auto* u = std::get_if<uint64_t>(&v)) {
        text = std::to_string(*u);
      }
    }
    plan.value = flush::PointValue{std::move(text), false};
  }
  plan.column = select.empty() ? "tags_" + tag : select;

  // Without an interval, or with the integer 0, the point falls due one second after receipt.
  plan.due = receipt_second + 1;
  if (const json::value* fresh = At(setting, "freshInterval"); fresh && !(fresh->is_int64() && fresh->as_int64() == 0)) {
    double seconds = 0;
    try {
      seconds = util::number::GetFloatNumber(*fresh);
    } catch (const std::exception& e) {
      logger::Warnf("设备(%s)的数据点(%s)刷新间隔转数字失败:%s", record, tag, e.what());
      return std::nullopt;
    }
    // Written as a negation so that NaN also becomes 1. With the upper cap of 1e9 the cast stays
    // in range: 0.5 gives 1 second, 30 gives 30, and 2.7 is cut to 2.
    if (!(seconds >= 1)) seconds = 1;
    plan.due = receipt_second + static_cast<int64_t>(std::min(seconds, 1e9));
  }
  return plan;
}

}  // namespace realtime::topics
