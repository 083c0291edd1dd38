// The catalog logic as the catalog fronts call it: the tree's name scope, default order,
// moves that keep a catalog out of its own subtree, and the subtree delete with its
// optional cascade into the models.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/catalog/store.h"
#include "core/kit/record_store.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace role::logic {
class Role;
}
namespace model::logic {
class ModelWrites;
}

namespace catalog::logic {

using Page = kit::RecordPage;

struct Deps {
  std::shared_ptr<const store::Store> store;
  std::shared_ptr<const role::logic::Role> roles;  // the administrator check
  // The model deletion of a cascading delete; may be null: such a delete is refused.
  std::shared_ptr<model::logic::ModelWrites> models;
  std::string root_user;
};

class Catalogs {
 public:
  explicit Catalogs(Deps deps);

  // Stores the document (a new id when it has none) owned by the caller, a root when it
  // names no parent, ordered after every catalog when it gives no order; answers the id.
  std::string Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     json::object doc) const;
  // Writes the set keys, then clears the null ones (a key naming no nullable column is
  // 400 before anything is written); keeps the stored type when the document has none.
  void Update(const ctx::Context& c, const std::string& project, const std::string& id, json::object fields) const;
  // Writes the whole catalog (inserting when none has the id), keeping its creation time
  // and, when the document has none, its type.
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  // The catalog with its owner, site and parent ({} for a root); {"parent": {}} for an
  // unknown id.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // The relation id keys ("userId", "siteId", ...) become conditions on the relation
  // columns; an "online" condition is 400.
  Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  // Removes the catalog and its subtree, their dashboards and (unless `cascade` is
  // exactly "true") models left unfiled; a cascade, which only the root user and
  // administrators may ask for (401 ErrNoPerm), then deletes those models and answers
  // their ids.
  std::vector<std::string> Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                  const std::string& id, const std::string& cascade) const;

 private:
  bool Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // 400/120010002 for a blank name, 400/120010003 for one taken within the scope.
  void CheckName(const ctx::Context& c, const std::string& project, const json::object& doc) const;
  // 400/120010010 when the document moves the catalog below itself.
  void CheckMove(const ctx::Context& c, const std::string& project, const std::string& id,
                 const json::object& doc) const;

  Deps deps_;
};

}  // namespace catalog::logic
