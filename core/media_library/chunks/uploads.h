// Chunked uploads into a project's library, each a user's own: "prepare" keeps the folder
// the upload goes to with its records and tells which of the user's chunks are stored,
// each chunk is written at its offset into a staged file of the user's upload (in a
// staging folder of the service's, outside the served tree), and when the last one lands
// the file is claimed by a rename in the staging folder, checked (every index, its size,
// its content against the hash: MD5, SHA-1 or SHA-256 by its length) and renamed onto its
// name, replacing a file there whole. The records and the staged file live in the shared
// database and folder, so any instance takes any chunk, and they survive a restart.
#pragma once

#include <memory>
#include <string>

#include "core/media_library/chunks/chunk.h"
#include "core/media_library/chunks/store.h"
#include "core/media_library/face/file_server.h"
#include "core/media_library/face/paths.h"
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
  // The staged file's name in the project's staging folder.
  std::string StagedName(const std::string& user, const Chunk& chunk) const;
  void Finish(const ctx::Context& c, const std::string& project, const std::string& user, const Chunk& chunk,
              const paths::Place& target) const;

  paths::Layout layout_;
  Settings settings_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<const files::FileServer> files_;
};

// The staging folder beside `file_server` ("<FileServer>.chunks").
std::string DefaultStaging(const std::string& file_server);

}  // namespace media_library::chunks
