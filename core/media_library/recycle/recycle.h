// The media library's recycle bin, inert: no route reaches it and its store keeps nothing,
// so adding, changing and replacing entries succeed and store nothing, reads find nothing,
// and removing or restoring an entry answers that it was not found (123456789), except on a
// deployment whose `FileServerType` is "minio", where both succeed and do nothing. The
// name checks count the entries of the project's table "mediaLibraryRecycled".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/media_library/face/file_server.h"
#include "core/media_library/face/paths.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace media_library::recycle {

// The store of the bin: writes keep nothing, reads find nothing; the name checks count.
class Store {
 public:
  explicit Store(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  // A blank name is 120010002; a name the user holds under another entry 120010003.
  void CheckName(const ctx::Context& c, const std::string& project, const std::string& user, const std::string& id,
                 const std::string& name) const;
  void CheckNameInCatalog(const ctx::Context& c, const std::string& project, const std::string& user,
                          const std::string& catalog, const std::string& id, const std::string& name) const;
  json::object Get(const std::string& project, const std::string& id) const { return {}; }

 private:
  void Check(const ctx::Context& c, const std::string& project, json::object filter, const std::string& name) const;
  std::shared_ptr<db::Client> db_;
};

// Sends a log entry to the project's log through the platform's log service.
using LogSender = std::function<void(const ctx::Context& c, const std::string& project, const json::object& entry)>;

class Bin {
 public:
  Bin(paths::Layout layout, std::string file_server_type, std::shared_ptr<const Store> store,
      std::shared_ptr<const files::FileServer> files, LogSender send_log);

  json::object Create(const std::string& project, const std::string& user, json::object doc) const;
  void Update(const std::string& project, const std::string& user, const std::string& id, json::object doc) const {}
  json::object Get(const std::string& project, const std::string& id, const std::string& user) const;
  int64_t Query(const std::string& project, const std::string& user) const { return 0; }
  void Delete(const std::string& project, const std::string& id) const;
  void Recovery(const ctx::Context& c, const std::string& project, const std::string& user, const std::string& addr,
                const std::string& id) const;

 private:
  paths::Layout layout_;
  std::string file_server_type_;
  std::shared_ptr<const Store> store_;
  std::shared_ptr<const files::FileServer> files_;
  LogSender send_log_;
};

// A free name for `name` in the folder: base_N.ext (the extension lower-cased) for the
// first N from 1 that `taken` says is free.
std::string FreeName(const std::string& name, const std::function<bool(const std::string&)>& taken);

}  // namespace media_library::recycle
