// Chunked uploads into a project's library: "prepare" tells which chunks of a file are
// stored, each chunk is written at its offset into a staged file of its own upload (in a
// staging folder of the service's, outside the served tree), and when the last one lands
// the file is checked (every index, its size, its MD5 when the hash has that form) and
// renamed onto its name, replacing a file there whole. The staged file and the records
// survive a restart; "prepare" names the upload's folder again.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "core/media_library/chunks/chunk.h"
#include "core/media_library/chunks/store.h"
#include "core/media_library/files/file_server.h"
#include "core/media_library/paths/paths.h"
#include "lib/files/dir.h"
#include "lib/json/json.h"

namespace media_library::chunks {

struct Settings {
  std::string staging;                      // the staging folder
  int64_t max_total = int64_t{64} << 30;    // the largest file
};

class Uploads {
 public:
  Uploads(paths::Layout layout, Settings settings, std::shared_ptr<Store> store,
          std::shared_ptr<const files::FileServer> files);

  // {"uploadedChunkList": [...], "uploaded": bool}.
  json::object Prepare(const ctx::Context& c, const std::string& project, const std::string& user,
                       const std::string& catalog, const std::string& hash, int64_t size) const;
  // Writes one chunk; every failure throws (the route answers 120100030).
  void WriteChunk(const ctx::Context& c, const std::string& project, const std::string& user, Chunk chunk,
                  const ::files::Source* part) const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // project, user, hash
  std::string CatalogOf(const Key& key) const;
  // The staged file's name in the project's staging folder.
  std::string StagedName(const std::string& user, const Chunk& chunk) const;
  void Finish(const ctx::Context& c, const std::string& project, const std::string& user, const Chunk& chunk,
              const paths::Place& target) const;

  paths::Layout layout_;
  Settings settings_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<const files::FileServer> files_;
  mutable std::mutex mu_;
  mutable std::map<Key, std::string> catalogs_;
};

// The staging folder beside `file_server` ("<FileServer>.chunks").
std::string DefaultStaging(const std::string& file_server);

}  // namespace media_library::chunks
