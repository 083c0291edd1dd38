// The six operations of safe zones: the id and name checks of the writes, a write of an id
// no zone has refused, and the default set seeded by the first list read of an empty table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/collection/logic.h"
#include "core/safezone/logic.h"
#include "core/safezone/store.h"

namespace safezone::logic {

using Page = collection::logic::Page;

class SafeZone {
 public:
  explicit SafeZone(std::shared_ptr<const store::SafeZone> store);

  // Fills the document's id when it has none.
  void Create(const ctx::Context& c, const std::string& project, json::object& doc) const;
  void Update(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  // {} for an id no zone has.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const;
  Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

 private:
  // The name check of a change: only a name it gives. An id no zone has is 100030002.
  void CheckChange(const ctx::Context& c, const std::string& project, const std::string& id,
                   const json::object& doc) const;

  std::shared_ptr<const store::SafeZone> store_;
};

}  // namespace safezone::logic
