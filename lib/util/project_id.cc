#include "lib/util/project_id.h"

#include <algorithm>
#include <array>
#include <string>

#include "lib/errors/response_error.h"

namespace util::project {

namespace {

constexpr std::array<std::string_view, 7> kEngineSchemas = {
    "mysql", "information_schema", "performance_schema", "sys", "pg_catalog", "pg_toast", "public"};

bool IsIDCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool IsSafeID(std::string_view id) {
  if (id.empty() || id.size() > 63 || !std::all_of(id.begin(), id.end(), IsIDCharacter)) return false;
  std::string lower(id);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return std::find(kEngineSchemas.begin(), kEngineSchemas.end(), lower) == kEngineSchemas.end() &&
         !lower.starts_with("pg_");
}

void CheckID(std::string_view id) {
  if (!IsSafeID(id)) throw errors::New400ErrResponse(100030001, nullptr, "项目ID格式不正确");
}

}  // namespace util::project
