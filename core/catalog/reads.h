// The catalog rows other domains read (the data acquisition): one catalog by id with its
// owner, parent catalog and site. The catalog tree's own writes and lists come with the
// catalog domain.
#pragma once

#include <memory>
#include <string_view>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace catalog::store {

class Reads {
 public:
  virtual ~Reads() = default;
  // The row of table "catalog" with its user under related["user"] (without the password),
  // its site under related["site"] and its parent's document under carried["parentObj"];
  // an empty row when no catalog has the id. A relation that cannot be read stays absent.
  virtual entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
};

std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db);

}  // namespace catalog::store
