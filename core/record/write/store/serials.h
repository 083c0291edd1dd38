// The serial-number counters of the record writes.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/record/write/store/layouts.h"
#include "core/record/write/store/write_types.h"
#include "lib/context/context.h"

namespace db {
class SimpleClient;
}

namespace record::write::store {

class Serials {
 public:
  explicit Serials(const Layouts& layouts) : layouts_(layouts) {}

  // Takes `amount` serial numbers of the counter `key` (a model, field and prefix): the first index
  // taken, never below `floor` (the count the records themselves give), the counter moved past the
  // last; no two callers ever take one index (400/errors::codes::kWriteFailed when the counter
  // cannot be read or moved).
  int64_t TakeSerial(const ctx::Context& c, const std::string& project, const std::string& key, int64_t floor,
                     int64_t amount) const;
  // The first index a writer of one record would take from the counter `key` now, never
  // below `floor`, without taking it: the claim says how to take it on the record's own
  // transaction (ClaimSerial), so that a write that fails takes no number.
  SerialClaim PeekSerial(const ctx::Context& c, const std::string& project, const std::string& key,
                         int64_t floor) const;
  // Moves the counter as the claim says, on the transaction; throws SerialRaced when
  // another writer moved it since the claim was made (the caller draws its number again).
  void ClaimSerial(db::SimpleClient& tx, const ctx::Context& c, const std::string& project,
                   const SerialClaim& claim) const;

 private:
  // The projects whose serial counter table this process has made sure of.
  // The counters' table, made once per project and process.
  void EnsureSerialTable(const std::string& project) const;
  // The counter's stored value (none: no row); a missing table is made once (`repaired`).
  std::optional<int64_t> StoredSerial(const ctx::Context& c, const std::string& project, const std::string& key,
                                      bool& repaired) const;
  mutable std::mutex serials_mu_;
  mutable std::set<std::string> serial_tables_;
  const Layouts& layouts_;
};

}  // namespace record::write::store
