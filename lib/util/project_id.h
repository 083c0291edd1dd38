// The safe form of a project id. An id names a MySQL database or a PostgreSQL schema and
// travels into rate-limit keys, broker topics and log fields, so it is checked where it
// enters the service (the HTTP frame, the gRPC project filter) and again by the
// data-access layer before a statement names it.
#pragma once

#include <string_view>

namespace util::project {

// Letters, digits, "_" and "-", 1 to 63 characters, and not the name of an engine's own
// schema ("mysql", "information_schema", "performance_schema", "sys", "public", any
// "pg_" name) in any letter case.
bool IsSafeID(std::string_view id);

// Throws the 400 answer (code 100030001, "项目ID格式不正确") when the id is not safe.
void CheckID(std::string_view id);

}  // namespace util::project
