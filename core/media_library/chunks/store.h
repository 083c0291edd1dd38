// The chunk records of a project (table "media_library_file_chunk"): an upload belongs to
// (user, folder, hash), with one record per chunk index, and each user's record of the
// folder his last "prepare" of a hash named (index -1, status "PREPARED"), so that any
// instance sharing the database writes the upload's chunks into that folder.
#pragma once

#include <memory>
#include <optional>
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
  // The user's chunk records of the file in the catalog, by ascending index (a missing
  // table: none).
  std::vector<Chunk> Query(const ctx::Context& c, const std::string& project, const std::string& user,
                           const std::string& catalog, const std::string& hash) const;
  // Writes the user's record of the chunk with the status, over the one of its index when
  // there is one. Failures throw.
  void Replace(const ctx::Context& c, const std::string& project, const std::string& user, Chunk chunk,
               const std::string& status) const;
  // Removes the user's chunk records of the file in the catalog.
  void Remove(const ctx::Context& c, const std::string& project, const std::string& user,
              const std::string& catalog, const std::string& hash) const;

  // Keeps the folder the user's prepare of the hash names, over an earlier one.
  void RememberCatalog(const ctx::Context& c, const std::string& project, const std::string& user,
                       const std::string& hash, const std::string& catalog) const;
  // The folder the user's last prepare of the hash named; none without a prepare.
  std::optional<std::string> CatalogOf(const ctx::Context& c, const std::string& project, const std::string& user,
                                       const std::string& hash) const;

 private:
  // Every record of the user for the hash, the folder's among them.
  std::vector<Chunk> Records(const ctx::Context& c, const std::string& project, const std::string& user,
                             const std::string& hash) const;
  void Write(const ctx::Context& c, const std::string& project, const std::string& user, const std::string& existing,
             const Chunk& chunk, const std::string& status) const;
  void WidenOnce(const std::string& project) const;
  std::shared_ptr<db::Client> db_;
};

}  // namespace media_library::chunks
