/*
 * Fills the alias table by plain text search on each field expression, without parsing it: the
 * first parenthesised part gives the data point, the text after the alias word gives the name.
 */
#include "core/timeseries/convert/alias.h"

namespace timeseries::convert {

namespace {

// Searches from the start after each removal, so gone must not be empty, or the loop never ends.
std::string Without(std::string s, std::string_view gone) {
  for (size_t at; (at = s.find(gone)) != std::string::npos;) s.erase(at, gone.size());
  return s;
}

}  // namespace

void FormatTagAliasMap(const std::vector<std::string>& fields, AliasMap& alias, const std::string& model_id) {
  for (const auto& f : fields) {
    const size_t open = f.find('(');
    if (open == std::string::npos) continue;
    const size_t close = f.find(')', open);
    if (close == std::string::npos) continue;
    std::string point = f.substr(open, close - open + 1);
    for (std::string_view ch : {"(", ")", "\""}) point = Without(point, ch);
    std::string name;
    for (std::string_view as : {"AS ", "as "}) {
      const size_t at = f.find(as);
      if (at == std::string::npos) continue;
      name = Without(f.substr(at), as);
      if (!name.empty()) break;
    }
    if (!name.empty()) alias[model_id + "|" + name] = point;
  }
}

}  // namespace timeseries::convert
