/*
 * Builds statements from pieces, keeping the parameters in the order of their "?" marks, and
 * renders a single parameter as readable text.
 */
#include "lib/db/sql.h"

#include "lib/format/sprintf.h"
#include "lib/util/time_text.h"

namespace db {

Sql& Sql::operator+=(const Sql& other) {
  text += other.text;
  // Values go after those already held, because marks bind by position.
  params.insert(params.end(), other.params.begin(), other.params.end());
  return *this;
}

Sql Join(const std::vector<Sql>& parts, std::string_view sep) {
  Sql out;
  bool first = true;
  for (const auto& p : parts) {
    // Skipped before sep is added, so an empty piece leaves no stray separator: "a = ?", "" and "b
    // = ?" with " AND " give "a = ? AND b = ?".
    if (p.empty()) continue;
    if (!first) out.text += sep;
    first = false;
    out += p;
  }
  return out;
}

Sql Parenthesised(Sql s) {
  s.text = "(" + s.text + ")";
  return s;
}

std::string ParamText(const Param& p) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(const std::string& s) const { return "'" + s + "'"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return format::FormatFloat(v); }
    std::string operator()(const entity::Time& t) const {
      return "'" + util::timex::Format(t, util::timex::kDateTimeLayout) + "'";
    }
  };
  return std::visit(Visitor{}, p);
}

}  // namespace db
