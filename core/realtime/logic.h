// The realtime push's face: what its sessions, topics and flush read and write of other
// domains, each bound by its module over those domains' faces: the data-point definitions
// (the tag cache), the columns of a model's record table (the model's record layout), the
// cached records and the store of refused API calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/cache/document.h"
#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace realtime {

class TagDefinitions {
 public:
  virtual ~TagDefinitions() = default;
  // The point's definition ("fixed", "showInTableSetting"); throws when it has none.
  virtual cache::Document Find(const ctx::Context& c, std::string_view project, std::string_view table,
                               const json::value& record, std::string_view tag) = 0;
};

class RecordColumns {
 public:
  virtual ~RecordColumns() = default;
  // The columns of the model's record table; none for a model or project the service
  // does not hold.
  virtual std::optional<std::unordered_set<std::string>> Of(const ctx::Context& c, const std::string& project,
                                                            const std::string& table) = 0;
};

// The cached copies of records (this process's and the shared one in Redis), dropped after
// a flush over the SQL client alone writes a record (in the start order the record writes'
// point port drops them): a read after the write answers the new values.
class CachedRecords {
 public:
  virtual ~CachedRecords() = default;
  // A failure is logged, never thrown: the write stands.
  virtual void Forget(const std::string& project, const std::string& table, const std::vector<std::string>& ids) = 0;
};

class Violations {
 public:
  virtual ~Violations() = default;
  // Whether the service holds the project (its database exists).
  virtual bool ProjectHeld(const std::string& project) = 0;
  // Stores one row of "api_permission", making the table where it is missing.
  virtual void Save(const ctx::Context& c, const std::string& project, const entity::Row& row) = 0;
};

}  // namespace realtime
