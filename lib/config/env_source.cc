/*
 * Builds a configuration tree from environment entries of the form name=value, where dots in the
 * name separate the levels. The process's environment is copied into a list first, so the tree can
 * also be built from a given list.
 */
#include <unistd.h>

#include <algorithm>

#include "lib/config/sources.h"

extern char** environ;

namespace config {

Tree EnvTree(const std::vector<std::string>& entries, bool drop_leading_underscore) {
  // Sorted, so that a load does not depend on the order of the process's environment.
  std::vector<std::string> sorted = entries;
  std::sort(sorted.begin(), sorted.end());
  Tree tree;
  for (const std::string& entry : sorted) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string_view name = std::string_view(entry).substr(0, eq);
    if (drop_leading_underscore && name.starts_with('_')) name.remove_prefix(1);
    // Tested after the underscore is dropped, so "_=x" ends up with an empty name and is skipped.
    // The key variables stay out of the tree.
    if (name.empty() || name == kConfigKeyVariable || name == kConfigKeyFileVariable) continue;
    SetPath(tree, SplitAll(name, '.'), boost::json::string(entry.substr(eq + 1)));
  }
  return tree;
}

Tree LoadEnvSource(bool drop_leading_underscore) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return EnvTree(entries, drop_leading_underscore);
}

}  // namespace config
