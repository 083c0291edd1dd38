// SQLite keeps each project's tables in a database file of its own (sqlite_files.h), as the
// server engines keep them in a schema or database of the project. A project's file is made by the operations that make
// a project database on the other engines (CreateDB, the table migrations, Save and the
// write wrappers' repair) and opened on first use; reads of a project without a file fail
// as a missing database does, so they read as empty and make nothing. At most
// kMaxOpenProjectFiles files besides the default one stay open, the least recently used
// closed first. Internal to lib/db: NewClient gives it for DBType "sqlite3".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/db/client.h"
#include "lib/db/engine.h"
#include "lib/db/sqlite_files.h"

namespace db::detail {

inline constexpr std::size_t kMaxOpenProjectFiles = 64;

// options: those of the default project's file, whose connection text is made for each
// project's file by `connect` (the path given).
std::shared_ptr<Client> NewProjectFilesClient(EngineOptions options, std::string configured_path,
                                              std::string (*connect)(const std::string& path),
                                              int64_t query_max_length);

}  // namespace db::detail
