// Backups as the other domains meet them: a part of a project's stored data that a backup
// exports into one module file and a restore writes back, named and described by the
// domain that owns the tables. It sits in the frame, below every domain, because each
// domain offers its part while the backup (core/backup) reads them all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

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

// A part that another platform service keeps (flows, data groups, ...): its documents are
// read through that service's calls for a backup, and written back through them after a
// restore's commit, never inside the local transaction.
class RemotePart {
 public:
  virtual ~RemotePart() = default;
  virtual std::string Name() const = 0;
  // Whether the service that keeps it is deployed: a part of a service that is not is left
  // out of a backup.
  virtual bool Deployed() const = 0;
  // The project's documents, handed on a page at a time.
  virtual void Export(const ctx::Context& c, const std::string& project,
                      const std::function<void(json::array page)>& write) const = 0;
  // The backed-up documents written under the rule: 1 creates those the project lacks,
  // 2 replaces those it has and creates the rest, 3 deletes the project's first.
  virtual void Restore(const ctx::Context& c, const std::string& project, int rule, const json::array& docs) const = 0;
};

using RemoteParts = std::vector<std::shared_ptr<const RemotePart>>;

}  // namespace backup
