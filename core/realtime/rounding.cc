/*
 * Rounds a value by printing it with the wanted number of decimals and parsing the text back,
 * after turning away counts it cannot print.
 */
#include "core/realtime/rounding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/log/logger.h"
#include "lib/util/numbers.h"

namespace realtime {

std::optional<double> RoundByFixed(const json::object& definition, double value, std::string_view record,
                                   std::string_view tag) {
  const json::value* fixed = definition.if_contains("fixed");
  // Null counts as absent.
  if (fixed == nullptr || fixed->is_null()) return util::tagvalue::FormatFloatThreeDigit(value);
  double n = 0;
  try {
    n = util::number::GetFloatNumber(*fixed);
  } catch (const std::exception& e) {
    logger::Warnf("设备(%s)的数据点(%s)转换小数字位为数字失败:%s", record, tag, e.what());
    return std::nullopt;
  }
  // A fraction is cut off: 2.9 gives 2, and -0.5 gives minus zero, which passes as 0.
  const double digits = std::trunc(n);
  // Written as a negation so that NaN is refused too.
  if (!(digits >= 0) || digits > 300 || !std::isfinite(value)) {
    logger::Warnf("资产(%s)的数据点(%+v)小数位数保留失败:%s", record, tag, "小数位数不正确");
    return std::nullopt;
  }
  char buf[400];
  const int len = std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(digits), value);
  // snprintf returns the length it needed: 1e200 with 300 decimals needs 502 characters and is
  // refused.
  if (len <= 0 || static_cast<size_t>(len) >= sizeof buf) {
    logger::Warnf("资产(%s)的数据点(%+v)小数位数保留失败:%s", record, tag, "数值过大");
    return std::nullopt;
  }
  return std::strtod(buf, nullptr);
}

}  // namespace realtime
