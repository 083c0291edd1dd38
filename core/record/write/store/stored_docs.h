// The storage-only writes of other services: documents by column name, as they stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record/write/store/layouts.h"
#include "core/record/write/store/write_types.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::write::store {

class StoredDocs {
 public:
  explicit StoredDocs(const Layouts& layouts) : layouts_(layouts) {}

  // The storage-only batch forms: each document by column name in one transaction
  // (400/errors::codes::kWriteFailed).
  void SaveDocs(const ctx::Context& c, const std::string& project, const std::string& table,
                const std::vector<json::object>& docs) const;
  void UpdateDocs(const ctx::Context& c, const std::string& project, const std::string& table,
                  const std::vector<json::object>& docs) const;
  // Removes the rows of the table with the ids, and nothing else, in one transaction
  // (400/errors::codes::kWriteFailed); answers the rows removed.
  int64_t DeleteIDs(const ctx::Context& c, const std::string& project, const std::string& table,
                    const std::vector<std::string>& ids) const;
  void ReplaceByID(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                   const json::object& doc) const;
  void DeleteByID(const ctx::Context& c, const std::string& project, const std::string& table,
                  const std::string& id) const;
  // The storage-only writes: the document as it stands, by column name.
  void Save(const ctx::Context& c, const std::string& project, const std::string& table, const json::object& doc) const;
  void UpdateByID(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                  const json::object& doc) const;

 private:
  const Layouts& layouts_;
};

}  // namespace record::write::store
