// The data access of the refused-call records: the table "api_permission" of the project's
// database on the store kit, read together with the users the records name. The only files
// of the domain that name the SQL client.
#pragma once

#include <memory>

#include "core/kit/record_store.h"

namespace user::store {
class Reads;
}

namespace api_permission::store {

using Found = kit::RecordPage;

class APIPermission : public kit::RecordTable {
 public:
  APIPermission(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users);

  // The records the option selects. Projection keys "user" and "user.<field>" read the
  // user column and attach each record's user with "id", "name" and the named fields, all
  // users of a page in one read; a record whose user is gone keeps only its id.
  kit::RecordPage Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override;
  // The record with its user (an empty user when it is gone), or none; a project without
  // the table is 100030002.
  std::optional<json::object> Get(const ctx::Context& c, std::string_view project,
                                  std::string_view id) const override;

 private:
  std::shared_ptr<const user::store::Reads> users_;
};

}  // namespace api_permission::store
