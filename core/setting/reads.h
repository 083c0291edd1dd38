// The settings reads other domains call, offered by the settings' store module: the stored
// rows (login, users, permissions, the log, the request gate) and the deployment's
// dependency document, which the stores of relations to deployed services read. What fewer
// callers use apart is in face/: the full document with the built-in warning kinds and the
// dependency list (document.h: token refresh, data acquisition) and the first settings row of
// a registration (settings_insert.h).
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

namespace setting::store {

class SettingRows {
 public:
  virtual ~SettingRows() = default;
  // Every stored row of `project` as a document. A missing database or table reads as
  // no row; other failures throw.
  virtual std::vector<json::object> Query(const ctx::Context& c, const std::string& project) const = 0;
};

// The settings read from the rows of the table "setting" through `db`; `key` (may be null)
// decrypts the credentials.
std::shared_ptr<SettingRows> NewSettingRows(std::shared_ptr<db::Client> db,
                                            std::shared_ptr<const entity::CredentialKey> key = nullptr);

// The deployment's dependency document (its "server" list names the deployed platform
// services), fetched from the operations service at start and replaced every 60 seconds.
class Dependency {
 public:
  virtual ~Dependency() = default;
  // The current document, shared and never changed; null before the first fetch.
  virtual std::shared_ptr<const json::object> Get() const = 0;
};

}  // namespace setting::store
