// The settings document as readers of the whole of it see it (the settings fronts, the
// data acquisition).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
class Dependency;
}

namespace setting::logic {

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
                                      std::shared_ptr<const store::Dependency> dependency, std::string warningkind = "");

}  // namespace setting::logic
