// The data access of OAuth client applications: the table "oauth_app" of the project's
// database, the client secret encrypted under the credential key. The only files of the
// domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace entity {
class CredentialKey;
}

namespace oauth_app::store {

struct Found {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

class OauthApp {
 public:
  OauthApp(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key);

  // Applications named `name` under another id than `id`.
  int64_t CountNameHolders(const ctx::Context& c, const std::string& project, const std::string& id,
                           const std::string& name) const;
  // The applications the option selects, "id" and "name" always projected and the client
  // secret never.
  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  // The application with its clear client secret, or none; a project without the table is
  // 100030002.
  std::optional<json::object> Get(const ctx::Context& c, const std::string& project, const std::string& id) const;

  void Create(const ctx::Context& c, const std::string& project, const json::object& doc) const;
  // Writes what the document sets.
  void Update(const ctx::Context& c, const std::string& project, const std::string& id,
              const json::object& doc) const;
  // Writes every column.
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
               const json::object& doc) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<const entity::CredentialKey> key_;
};

}  // namespace oauth_app::store
