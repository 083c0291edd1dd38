// The store of the media library's recycle bin: writes keep nothing, reads find nothing;
// the name checks count the entries of the project's table "mediaLibraryRecycled".
#pragma once

#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace media_library::recycle {

class Store {
 public:
  explicit Store(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  // A blank name is errors::codes::kBlankName; a name the user holds under another entry
  // errors::codes::kNameTaken.
  void CheckName(const ctx::Context& c, const std::string& project, const std::string& user, const std::string& id,
                 const std::string& name) const;
  void CheckNameInCatalog(const ctx::Context& c, const std::string& project, const std::string& user,
                          const std::string& catalog, const std::string& id, const std::string& name) const;
  json::object Get(const std::string& project, const std::string& id) const { return {}; }

 private:
  void Check(const ctx::Context& c, const std::string& project, json::object filter, const std::string& name) const;
  std::shared_ptr<db::Client> db_;
};

}  // namespace media_library::recycle
