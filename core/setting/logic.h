// The project's settings document as the other domains read it: the stored rows (login,
// users, permissions, the log), the full document with the built-in warning kinds and the
// dependency list (token refresh, data acquisition, backup), the first document of a
// registration, and the deployment's dependency document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db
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

// Makes `row` the project's one settings row inside the caller's transaction: every
// stored row is removed, then the row is inserted (with a new object id when it has none).
void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* row);

// The deployment's dependency document (its "server" list names the deployed platform
// services), fetched from the operations service at start and replaced every 60 seconds.
class Dependency {
 public:
  virtual ~Dependency() = default;
  // The current document, shared and never changed; null before the first fetch.
  virtual std::shared_ptr<const json::object> Get() const = 0;
};

// Whether the credentials of an answer are shown in clear (the root user, administrators
// and the service's own identities) or as "******".
enum class Secrets { kClear, kMasked };

struct Found {
  int64_t count = 0;  // of the read, as the option's "withCount" asks
  json::object doc;   // empty when no row matched
};

// The settings document as readers of the whole of it see it.
class Document {
 public:
  virtual ~Document() = default;
  // The first matching row with the built-in warning kinds merged into a stored list
  // (written back once) and the current dependency list. No row: count 0, {}.
  virtual Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option,
                      Secrets secrets) const = 0;
  // The public part: the keys of the front end's look and login page, "userExpand"
  // without its form, the dependency list; no write.
  virtual Found QuerySafe(const ctx::Context& c, const std::string& project, db::QueryOption option) const = 0;
};

// The document over the rows of `db`; `key` and `dependency` may be null, `warningkind` is
// the configured list replacing the built-in warning kinds (empty: the built-in ones).
std::shared_ptr<Document> NewDocument(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key,
                                      std::shared_ptr<const Dependency> dependency, std::string warningkind = "");

}  // namespace setting::logic
