// The record store's writes of many rows and of removals: the batch create, the deletes,
// the increments of a batch update and the id change, each one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/record/write/store/layouts.h"
#include "core/record/write/store/write_types.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::write::store {

class BatchWrites {
 public:
  explicit BatchWrites(const Layouts& layouts) : layouts_(layouts) {}

  // The batch create's rows in one transaction (400/errors::codes::kWriteFailed), repaired once
  // like the single create (the record table included: `definition` is the model). The records with
  // the `replaced` ids are removed first on the same transaction, as DeleteRecords removes them, so
  // a failing create leaves them.
  void CreateManyWrap(const ctx::Context& c, const std::string& project, const std::string& table,
                      const std::vector<NewRecord>& records, const json::object& definition,
                      const std::vector<std::string>& replaced = {}) const;
  // One record delete in one transaction (400/errors::codes::kWriteFailed); link tables that do not
  // exist yet hold nothing to remove.
  void DeleteRecord(const ctx::Context& c, const DeleteInput& in) const;
  // The records with the ids from `table` with their child links, every user's focus rows (device
  // models) and their per-asset rows, in one transaction (400/errors::codes::kWriteFailed); answers
  // the records the statements removed (another writer may have taken some).
  int64_t DeleteRecords(const ctx::Context& c, const std::string& project, const json::object& model,
                        const std::string& table, const std::vector<std::string>& ids, bool is_device) const;
  // The record renamed with its own and its children's links, the user's focus row and
  // its per-asset row, in one transaction; a failing step is answered as it stands.
  void ChangeID(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                const std::string& new_id, const std::string& user_id) const;
  // Each (record id, typed row) written, then the per-asset rows (filter, typed row), then
  // `common` over every id, in one transaction (400/errors::codes::kWriteFailed).
  struct Increments {
    std::vector<std::pair<std::string, TypedRow>> records;
    std::vector<std::pair<std::string, TypedRow>> assets;  // by record id
    std::optional<TypedRow> common;
    std::vector<std::string> ids;
  };
  void IncrementWrap(const ctx::Context& c, const std::string& project, const std::string& table,
                     const Increments& inc) const;

 private:
  const Layouts& layouts_;
};

}  // namespace record::write::store
