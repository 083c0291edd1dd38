// Helpers the store's files share: table names, filters and the typed reads of fixed kinds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/json/json.h"

namespace model::store::support {

inline constexpr std::string_view kTable = "table";
inline constexpr std::string_view kTableDashboard = "table_dashboard";
inline constexpr std::string_view kTableRelations = "table_relations";

using db::ReadKind;
using db::TextList;
using db::Where;

// Adds the text to the list unless it is there.
inline void AddOnce(std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list) {
    if (x == s) return;
  }
  list.push_back(s);
}

// The projections of the rows a read joins: for each join name, the projection its keys
// ask for ({"id", "name"} and the rest of every "name.rest" key), or none when the
// caller's projection does not name it. The caller's keys become the plain join name.
struct JoinProjections {
  std::vector<std::string> names;
  std::vector<std::optional<json::object>> projections;

  const std::optional<json::object>& Of(std::string_view name) const {
    static const std::optional<json::object> none;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return projections[i];
    }
    return none;
  }
};

inline JoinProjections SplitJoins(json::object& projection, std::vector<std::string> names) {
  JoinProjections out;
  out.names = std::move(names);
  out.projections.resize(out.names.size());
  json::object kept;
  std::vector<std::string> joined;
  for (const auto& [key, value] : projection) {
    bool is_join = false;
    for (size_t i = 0; i < out.names.size() && !is_join; ++i) {
      const std::string& name = out.names[i];
      const bool exact = key == name;
      const bool nested = key.size() > name.size() + 1 && key.starts_with(name) && key[name.size()] == '.';
      if (!exact && !nested) continue;
      is_join = true;
      auto& p = out.projections[i];
      if (!p) p = json::object{{"id", 1}, {"name", 1}};
      if (nested) (*p)[std::string_view(key).substr(name.size() + 1)] = value;
      joined.push_back(name);
    }
    if (!is_join) kept[key] = value;
  }
  for (const auto& name : joined) kept[name] = 1;
  projection = std::move(kept);
  return out;
}

}  // namespace model::store::support
