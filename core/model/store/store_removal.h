// The removal of a model's identity (id change and deletion): its row's id, the rows that
// name it in the link tables, its record table, and the record writes of the department
// clean-up.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace model::store {

class LinkRemoval {
 public:
  explicit LinkRemoval(db::Client& db);

  // Gives the model row the new id in one transaction (errors::codes::kWriteFailed on failure).
  void ChangeModelID(const ctx::Context& c, std::string_view project, const std::string& old_id,
                     const std::string& new_id);
  // One transaction (errors::codes::kWriteFailed on failure): the model row when `removal.row`, then
  // `linked` (the rows of other owners that name the model: its dashboard links, its
  // records' per-asset rows, parent links and, when `removal.focus`, focus rows, through
  // their owners' ports), then its rows in `table_relations` and the device model's
  // `system_variable` row when `removal.device`.
  // A link table the project lacks is created and the transaction runs once more.
  // With `table` the record table is dropped too: in the same transaction where DDL is
  // transactional, else after its commit.
  struct ModelRemoval {
    bool row = false;
    bool focus = false;
    bool device = false;
    bool table = false;
  };
  void DeleteModelLinks(const ctx::Context& c, std::string_view project, const std::string& id,
                        const ModelRemoval& removal, const std::function<void(db::SimpleClient&)>& linked = {});
  // Drops the model's record table; its archive copy stays.
  void DropRecordTable(std::string_view project, const std::string& id);
  // The records of a model's record table with the columns asked for (none: every one);
  // a missing table reads as none.
  std::vector<entity::Row> QueryRecords(const ctx::Context& c, std::string_view project, const std::string& id,
                                        const std::vector<std::string>& columns) const;
  // Runs `writes` (record rows, through their owner's port) in one transaction
  // (errors::codes::kWriteFailed on failure).
  void UpdateRecords(const std::function<void(db::SimpleClient&)>& writes);

 private:
  db::Client& db_;
};

}  // namespace model::store
