/*
 * Builds a record's serial numbers by going through the rules of each serial-number field and
 * joining fixed text, time parts and numbers. For a linear number, the count and the newest serial
 * give a lowest index, the store's counter settles the index actually used, and start + step *
 * index is the number. The text joined so far is part of the counter's key, so the order of the
 * rules matters and each prefix counts on its own. A separate check over the same rules tells
 * beforehand whether a model has a linear number at all.
 */
#include "core/record/write/row/serial_numbers.h"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

#include "core/record/errors.h"
#include "core/record/write/models/features.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/numbers.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace record::write::logic {

namespace serial_numbers_detail {

// The layouts spell each part with Go's reference time, where 2006 is the year, 01 the month, 02
// the day and 150405 the time of day. A format outside the table adds an empty text instead of
// failing.
std::string TimePart(const std::string& format, const util::timex::Time& now) {
  static const std::map<std::string, std::string, std::less<>> kLayouts = {
      {"DD", "02"},         {"MM", "01"},         {"MMDD", "0102"},         {"YYYY", "2006"},
      {"HHmmss", "150405"}, {"YYYYMM", "200601"}, {"YYYYMMDD", "20060102"}, {"YYYYMMDD-HHmmss", "20060102-150405"},
  };
  auto it = kLayouts.find(format);
  return it == kLayouts.end() ? std::string() : util::timex::Format(now, util::timex::Layout(it->second));
}

// Each setting is read under its own error code, so a missing or mistyped one tells the caller
// which setting was bad.
int64_t Needed(const json::object& num, std::string_view key, int64_t code) {
  return errors::WithCode(code, [&] { return util::number::GetIntNumberFromMap(num, key); });
}

// The number padded with zeros to the width; a negative number gets them after its sign.
std::string Padded(int64_t n, int64_t width, bool pad) {
  // The subtraction is done unsigned because the smallest int64 has no positive counterpart, and
  // negating it as signed would overflow.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  // The width is a minimum: 121 at width 2 stays "121".
  if (pad && static_cast<int64_t>(digits.size()) < width)
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return n < 0 ? "-" + digits : digits;
}

std::mt19937_64& Random() {
  static std::mt19937_64 gen{std::random_device{}()};
  return gen;
}

}  // namespace serial_numbers_detail

using namespace serial_numbers_detail;

// These conditions must match those under which checkTablePropertyDefaultSerialNumber reaches a
// linear number; a case missed here would leave it without the count and newest record it needs.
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

void SerialNumbers::checkTablePropertyDefaultSerialNumber(const ctx::Context& c, const std::string& project,
                                                          const std::string& table, const json::object& model,
                                                          json::object& doc, int64_t count_before,
                                                          const json::object& latest,
                                                          std::vector<store::SerialClaim>* claims) const {
  const json::object* props = Properties(model);
  if (!props) return;
  int64_t count = count_before;  // stays in force for later rules and fields
  // The time is read once, so all fields and time parts agree even if the clock passes midnight
  // meanwhile.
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
        if (!n || !n->is_object() || TextIn(n->get_object(), "orderType").empty()) continue;
        const json::object& num = n->get_object();
        const int64_t bits = Needed(num, "bitNum", record::codes::kBadSerialBits);
        const std::string order = TextIn(num, "orderType");
        if (order == "linear") {
          const int64_t start = Needed(num, "startNum", record::codes::kBadSerialStart);
          const int64_t step = Needed(num, "stepNum", record::codes::kBadSerialStep);
          // A step of 0 is left out because the index is found by dividing by the step.
          if (const json::value* last = latest.if_contains(key); last && last->is_string() && step != 0) {
            try {
              const std::string text(last->get_string());
              if (!text.empty() && util::number::IsNumber(text) && text.find('.') == std::string::npos) {
                const int64_t newest = util::number::ParseInt(text);
                // The right side is the number the count alone would give. With start 10, step 5
                // and count 2 that is 20; a newest serial of 30 gives (30 - 10) / 5 + 1 = 5, so
                // the next number is 35.
                if (newest >= start + step * count) count = (newest - start) / step + 1;
              }
            } catch (const std::exception&) {
              // beyond the integer range: the count alone decides
            }
          }
          // The counter hands each index out once, whatever writers race for it.
          const std::string counter = table + "/" + std::string(key) + "/" + serial;
          int64_t index = 0;
          if (claims) {
            claims->push_back(deps_.store->serials().PeekSerial(c, project, counter, count));
            index = claims->back().index;
          } else {
            index = deps_.store->serials().TakeSerial(c, project, counter, count, 1);
          }
          // Only a boolean true turns the padding off; a missing setting or one of another type
          // keeps it.
          const json::value* no_pad = num.if_contains("notPatchNum");
          serial += Padded(start + step * index, bits, !(no_pad && no_pad->is_bool() && no_pad->get_bool()));
        } else if (order == "random") {
          // Ten to the 18th still fits int64 and ten to the 19th does not, so a larger width would
          // overflow the loop below.
          if (bits < 0 || bits > 18) {
            throw errors::Wrap400Err(std::make_exception_ptr(std::out_of_range("bitNum 需在0到18之间")),
                                     record::codes::kBadSerialBits);
          }
          int64_t upper = 1;
          for (int64_t i = 0; i < bits; ++i) upper *= 10;
          // Width 4 gives 1000 plus a draw from 0 to 8999, hence always four digits. Width 0 has a
          // lower bound of 0 and a draw of 0, which gives "0".
          const int64_t lower = bits == 0 ? 0 : upper / 10;
          std::uniform_int_distribution<int64_t> pick(0, std::max<int64_t>(upper - lower - 1, 0));
          serial += std::to_string(lower + pick(Random()));
        }
      }
    }
    // Any value the document brought is replaced, even when the rules gave an empty text.
    doc[key] = serial;
  }
}

}  // namespace record::write::logic
