// The component logic as the component fronts call it: each user's own library of custom
// components, with names unique across the project. Root and administrators may change or
// delete any component; other users only their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/component/store.h"
#include "core/router/record_table.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace role::logic {
class Role;
}

namespace component::logic {

using Page = router::RecordPage;

struct Deps {
  std::shared_ptr<const store::Components> store;
  std::shared_ptr<const role::logic::Role> roles;  // the administrator check
  std::string root_user;
};

class Components {
 public:
  explicit Components(Deps deps);

  // Stores the document (a new id when it has none) owned by the caller; answers the id.
  // A blank name is 400/120010002, a taken one 400/120010003, both with the field "name".
  std::string Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     json::object doc) const;
  // Writes the set keys; an unknown id changes nothing.
  void Update(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
              json::object doc) const;
  // Writes every column (an absent owner leaves the component without one), inserting when
  // none has the id.
  void Replace(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
               json::object doc) const;
  // The caller's own component with its id and name; {} for another's or none.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const;
  // The caller's own components, whatever owner the filter names.
  Page Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
             db::QueryOption option) const;
  // An unknown id is 400/100030002.
  void Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
              const std::string& id) const;

 private:
  bool Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  void CheckName(const ctx::Context& c, const std::string& project, const std::string& id, const std::string& name,
                 bool with_field) const;
  // 401 ErrNoPerm for a caller who may not change the stored component or names another
  // owner.
  void RequireOwner(const ctx::Context& c, const std::string& project, const std::string& user_id,
                    const entity::Row& stored, const json::object& doc) const;

  Deps deps_;
};

}  // namespace component::logic
