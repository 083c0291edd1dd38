// The data access of custom components: the rows of "component" with their owners and the
// project-wide name rule. The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kit/record_store.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace component::store {

using Page = kit::RowPage;

// The writes are kit::RowWrites'.
class Components : public kit::RowWrites {
 public:

  // Components other than `id` holding the name, of any owner.
  virtual int64_t CountName(const ctx::Context& c, std::string_view project, std::string_view id,
                            std::string_view name) const = 0;
  // The row with its owner under related["user"] (without the password); an empty row
  // when none has the id.
  virtual entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  // The rows of the option, "id" and "name" always projected. Projection keys "user" and
  // "user.<field>" attach the owners with "id", "name" and the fields, in one read.
  virtual Page Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const = 0;
};

std::shared_ptr<Components> NewComponents(std::shared_ptr<db::Client> db);

}  // namespace component::store
