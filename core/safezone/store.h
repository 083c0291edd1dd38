// The data access of safe zones: the table "safezone" of the project's database on the store
// kit, and the default set's seeding. The only files of the domain that name the SQL client.
#pragma once

#include <memory>

#include "core/kit/record_store.h"

namespace safezone::store {

using Found = kit::RecordPage;

// Lists always project "id" and "name".
class SafeZone : public kit::RecordTable {
 public:
  explicit SafeZone(std::shared_ptr<db::Client> db);

  // Brings the table in line with the record type.
  void PrepareTable(const ctx::Context& c, const std::string& project) const;
  // Writes the default set in one transaction; a failure (another seeding that committed
  // first) writes nothing.
  void InsertDefaults(const ctx::Context& c, const std::string& project) const;
};

}  // namespace safezone::store
