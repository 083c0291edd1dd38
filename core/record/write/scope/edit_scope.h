// Which records a caller may change: the root user and administrators all, others those
// their edit scope selects; and the tables the storage-only forms write.
#pragma once

#include <string>

#include "core/record/write/deps.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace record::write::logic {

class EditScope {
 public:
  explicit EditScope(const Deps& deps) : deps_(deps) {}

  // The root user, or an administrator: the acting user's flag where it is known, else the
  // role store's check (core/role/reads.h) over the record store's client.
  bool IsRootOrAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // Refuses with ErrNoPerm a record outside the caller's edit scope; `table` is the table
  // that holds it (the record table unless named).
  void CheckEditScope(const ctx::Context& c, const InputParam& in, const json::object& model,
                      const std::string& table = {}) const;
  // The option narrowed to the caller's edit scope (root and administrators keep it);
  // false when the caller may change no record of the model.
  bool NarrowBatch(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const json::object& model, db::QueryOption& option) const;
  // The storage-only forms write a model's record table or its archive copy only.
  void CheckStorageTable(const ctx::Context& c, const std::string& project, const std::string& table) const;

 private:
  const Deps& deps_;
};

}  // namespace record::write::logic
