// The component logic as the component fronts call it: each user's own library of custom
// components, with names unique across the project. Root and administrators may change or
// delete any component; other users only their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/component/logic.h"
#include "core/component/store.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace role::logic {
class Role;
}

namespace component::logic {

struct Deps {
  std::shared_ptr<const store::Components> store;
  std::shared_ptr<const role::logic::Role> roles;  // the administrator check
  std::string root_user;
};

// Create refuses a blank name (400/120010002) and a taken one (400/120010003), both with the
// field "name"; Replace of a document without an owner leaves the component without one;
// Get and Query answer the caller's own components only, whatever owner the filter names;
// Delete of an unknown id is 400/100030002.
class Components : public Records {
 public:
  explicit Components(Deps deps);

  std::string Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     json::object doc) const override;
  void Update(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
              json::object doc) const override;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
               json::object doc) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const override;
  Page Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
             db::QueryOption option) const override;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
              const std::string& id) const override;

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
