// Where SQLite keeps a project's tables: the configured file (`Gorm.Sqlite3.Path`) for the
// project "default", and "<stem>.<project><ext>" beside it for every other (".db" when the
// configured file has no extension), as the client opens them (project_files.h). For the
// tools and benchmarks that read a project's file themselves.
#pragma once

#include <string>
#include <string_view>

namespace db {

// The project id is a safe id (util::project::IsSafeID), so it is a plain file name.
std::string SqliteProjectFile(std::string_view configured, std::string_view project);

}  // namespace db
