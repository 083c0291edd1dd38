// Backups as the other domains meet them: a part of a project's stored data that a backup
// exports into one module file and a restore writes back, named and described by the
// domain that owns the tables.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"

namespace entity {
struct TableDesc;
}

namespace backup {

// A table of a part: its name in the project's database and the layout its rows are read
// and written with (its primary-key column keys the restore's rules).
struct Table {
  std::string name;
  std::shared_ptr<const entity::TableDesc> layout;
};

class Part {
 public:
  virtual ~Part() = default;
  // The module file's name ("mongo/<name>.json") and the key of the restore's rules.
  virtual std::string Name() const = 0;
  // The part's tables in the project as they stand (a model's record tables among them),
  // in the order a restore writes them.
  virtual std::vector<Table> Tables(const ctx::Context& c, const std::string& project) const = 0;
  // After a restore's commit: what the domain keeps beside its tables made to agree with
  // them again (caches, layouts, login contexts).
  virtual void AfterRestore(const ctx::Context& /*c*/, const std::string& /*project*/) const {}
};

using Parts = std::vector<std::shared_ptr<const Part>>;

}  // namespace backup
