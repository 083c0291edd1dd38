// The project's settings as most other domains read them: the stored rows (login, users,
// permissions, the log). What fewer callers use apart is in face/: the full document with
// the built-in warning kinds and the dependency list (document.h: token refresh, data
// acquisition), the deployment's dependency document (dependency.h) and the first settings
// row of a registration (settings_insert.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace entity {
class CredentialKey;
}

namespace setting::logic {

class Setting {
 public:
  virtual ~Setting() = default;
  // Every stored row of `project` as a document. A missing database or table reads as
  // no row; other failures throw.
  virtual std::vector<json::object> Query(const ctx::Context& c, const std::string& project) const = 0;
};

// The settings read from the rows of the table "setting" through `db`; `key` (may be null)
// decrypts the credentials.
std::shared_ptr<Setting> NewSetting(std::shared_ptr<db::Client> db,
                                    std::shared_ptr<const entity::CredentialKey> key = nullptr);

}  // namespace setting::logic
