// The data access of the project's settings document: the rows of the table "setting"
// in the project's database (a project keeps one). The only files of the domain that name
// the SQL client; documents cross in the generic form of the settings kind, credentials in
// clear (they are encrypted in the row under the credential key).
#pragma once

#include <cstdint>
#include <memory>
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

namespace setting::store {

struct Rows {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

class Setting {
 public:
  virtual ~Setting() = default;

  // The stored rows in the typed form of the kind, as login, users, permissions and the
  // log read them; an empty option reads every row. A missing database or table reads as
  // no row; other failures throw.
  virtual std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                          db::QueryOption option) const = 0;
  // The same rows in the generic form, with the count.
  virtual Rows Documents(const ctx::Context& c, const std::string& project, db::QueryOption option) const = 0;
  // Makes `doc` (its "id" set) the project's one row in one transaction: every stored row
  // is removed, then the row inserted; a missing database or table is created once. A
  // document that does not convert throws the conversion's error before any write; a
  // failed write is wrapped as 400 / `failure` (0: thrown as it came).
  virtual void Put(const ctx::Context& c, const std::string& project, const json::object& doc,
                   int64_t failure) = 0;
  // Writes on the row `id`, in one statement, the columns of the keys `values` holds (a
  // key whose conversion stores nothing, such as an empty text, is left as stored) and
  // clears the columns `cleared` names. Conversion errors and a failed write as in Put.
  virtual void Patch(const ctx::Context& c, const std::string& project, const std::string& id,
                     const json::object& values, const std::vector<std::string>& cleared, int64_t failure) = 0;
};

// The settings rows over the shared SQL client; `key` (may be null: no credential can be
// written, and only clear ones read) encrypts the credentials.
std::shared_ptr<Setting> NewSetting(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key);

}  // namespace setting::store
