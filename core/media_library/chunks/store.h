// The chunk records of a project (table "media_library_file_chunk"): one record per file
// hash, catalog and index.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/media_library/chunks/chunk.h"
#include "lib/context/context.h"

namespace db {
class Client;
}

namespace media_library::chunks {

class Store {
 public:
  explicit Store(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  // The records of the file in the catalog, by ascending index (a missing table: none).
  std::vector<Chunk> Query(const ctx::Context& c, const std::string& project, const std::string& catalog,
                           const std::string& hash) const;
  // Writes the chunk's record with the status, over the one of its index when there is
  // one. Failures throw.
  void Replace(const ctx::Context& c, const std::string& project, Chunk chunk, const std::string& status) const;
  // Removes the records of the file in the catalog.
  void Remove(const ctx::Context& c, const std::string& project, const std::string& catalog,
              const std::string& hash) const;

 private:
  void WidenOnce(const std::string& project) const;
  std::shared_ptr<db::Client> db_;
};

}  // namespace media_library::chunks
