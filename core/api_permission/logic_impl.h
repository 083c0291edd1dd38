// The six operations of the refused-call records: writes converted by the record type
// (a "time" text read in the local zone), a change of an id no record has refused, and the
// list's "userId" and "time" rewrites with the related users' projection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/api_permission/store.h"
#include "lib/json/json.h"

namespace api_permission::logic {

struct Page {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

// The list option as the store reads it: filter keys naming "user." join the projection;
// the top-level "time" operands read as local times; "userId" at the filter's four places
// projects the user's id and name and, as a text or an operator document, becomes a
// condition on the column "user".
void PrepareOption(db::QueryOption& option);

class APIPermission {
 public:
  explicit APIPermission(std::shared_ptr<const store::APIPermission> store);

  // Fills the document's id when it has none.
  void Create(const ctx::Context& c, const std::string& project, json::object& doc) const;
  void Update(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  // {} for an id no record has.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const;
  Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

 private:
  // The row of a change; an id no record has is 100030002.
  entity::Row Change(const ctx::Context& c, const std::string& project, const std::string& id,
                     json::object doc) const;

  std::shared_ptr<const store::APIPermission> store_;
};

}  // namespace api_permission::logic
