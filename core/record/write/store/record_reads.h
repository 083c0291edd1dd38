// The reads of the record writes: selections, counts, the newest record and the taken checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record/write/store/layouts.h"
#include "core/record/write/store/write_types.h"
#include "lib/context/context.h"
#include "lib/json/json.h"
#include "lib/db/query_option.h"
#include "lib/util/time_words.h"

namespace record::write::store {

class RecordReads {
 public:
  explicit RecordReads(const Layouts& layouts) : layouts_(layouts) {}

  // The records of `table` (the record table or its archive copy) the option selects, in
  // their stored form; `formats` names the time columns of the filter.
  std::vector<json::object> Select(const ctx::Context& c, const std::string& project, const std::string& table,
                                   const json::object& definition, db::QueryOption option,
                                   const util::timeword::ColumnFormats& formats) const;
  // The ids of the records Select would answer, read alone.
  std::vector<std::string> SelectIds(const ctx::Context& c, const std::string& project, const std::string& table,
                                     const json::object& definition, db::QueryOption option,
                                     const util::timeword::ColumnFormats& formats) const;
  // The per-asset rows of the model's records with the ids, in their stored form.
  std::vector<json::object> Assets(const ctx::Context& c, const std::string& project, const std::string& model,
                                   const json::object& definition, const std::vector<std::string>& ids) const;
  // The number of records of the table (a missing table counts none).
  int64_t Count(const ctx::Context& c, const std::string& project, const std::string& table) const;
  // The newest record by "createTime" (or "createTime_default" where the model has no
  // such column) in its stored form; empty when the table has none.
  json::object Newest(const ctx::Context& c, const std::string& project, const json::object& definition) const;
  // The ids of the model's records whose id is `id` or whose name is `name`: both taken
  // checks of a device record's create in one read.
  std::vector<std::string> IdsHolding(const ctx::Context& c, const std::string& project, const json::object& definition,
                                      const std::string& id, const std::string& name) const;
  // Whether the record matches the filter in its table.
  bool Matches(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
               const json::object& filter) const;

  // The records of the model under the filter, in their stored form.
  std::vector<json::object> StoredRecords(const ctx::Context& c, const std::string& project,
                                          const json::object& definition, json::object filter) const;

 private:
  const Layouts& layouts_;
};

}  // namespace record::write::store
