// The logic kit's face of a record kind whose records belong to the users who create them
// (custom components, dashboard versions): the six operations with the caller's id. A
// domain's logic implements it with its own rule of who sees and changes what; the root
// user and administrators are commonly unrestricted.
#pragma once

#include <string>

#include "core/kit/record_store.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace kit {

class OwnedRecords {
 public:
  virtual ~OwnedRecords() = default;

  // Stores the document (a new id when it has none) as the caller's; answers the id.
  virtual std::string Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             json::object doc) const = 0;
  // Writes the set keys; an unknown id changes nothing.
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      const std::string& id, json::object doc) const = 0;
  // Writes every column, inserting when none has the id.
  virtual void Replace(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       const std::string& id, json::object doc) const = 0;
  // {} when no record has the id or the caller may not see it.
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                           const std::string& id) const = 0;
  // The records of the option the caller may see.
  virtual RecordPage Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                           db::QueryOption option) const = 0;
  virtual void Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      const std::string& id) const = 0;
};

}  // namespace kit
