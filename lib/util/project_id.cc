/*
 * Decides whether a project id may be used as a database or schema name, by length, characters and
 * reserved names. CheckID turns a refusal from IsSafeID into a 400 error.
 */
#include "lib/util/project_id.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"

namespace util::project {

namespace {

// Entries must be in lower case, because EqualsInLowerCase folds only the id.
constexpr std::array<std::string_view, 7> kEngineSchemas = {
    "mysql", "information_schema", "performance_schema", "sys", "pg_catalog", "pg_toast", "public"};

// Explicit ASCII ranges do not depend on the locale and refuse every byte of a multi-byte UTF-8
// character.
bool IsIDCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The id, its letters taken in lower case, is `lower` (in lower case already); checked on
// every request, so without a copy.
bool EqualsInLowerCase(std::string_view id, std::string_view lower) {
  // Equal sizes also keep lower[i] within bounds below.
  if (id.size() != lower.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i] >= 'A' && id[i] <= 'Z' ? static_cast<char>(id[i] - 'A' + 'a') : id[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool IsSafeID(std::string_view id) {
  // The empty check is needed because all_of is true for an empty range.
  if (id.empty() || id.size() > 63 || !std::all_of(id.begin(), id.end(), IsIDCharacter)) return false;
  return std::none_of(kEngineSchemas.begin(), kEngineSchemas.end(),
                      [&](std::string_view schema) { return EqualsInLowerCase(id, schema); }) &&
         !(id.size() >= 3 && EqualsInLowerCase(id.substr(0, 3), "pg_"));
}

void CheckID(std::string_view id) {
  if (!IsSafeID(id)) throw errors::New400ErrResponse(errors::codes::kDatabaseFailed, nullptr, "项目ID格式不正确");
}

}  // namespace util::project
