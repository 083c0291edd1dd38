// The data access of system variables: the rows of the table "system_variable" of the
// project's database. The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace system_variable::store {

struct Found {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

class SystemVariable {
 public:
  virtual ~SystemVariable() = default;

  virtual int64_t CountID(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
  // Variables holding the name under another id.
  virtual int64_t CountName(const ctx::Context& c, const std::string& project, const std::string& id,
                            const std::string& name) const = 0;
  // The id of a variable holding the uid under another id (`id` empty: any), if any.
  virtual std::optional<std::string> UIDHolder(const ctx::Context& c, const std::string& project,
                                               const std::string& id, const std::string& uid) const = 0;
  // The rows the option selects; "id", "name", "uid" and "type" are always projected and
  // "icon" never. A project without the table reads as no row.
  virtual Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const = 0;
  // The variable, or none.
  virtual std::optional<json::object> Get(const ctx::Context& c, const std::string& project,
                                          const std::string& id) const = 0;

  // The writes convert first: a value that does not fit its type throws
  // entity::ConversionError before anything is written.
  virtual void Create(const ctx::Context& c, const std::string& project, const json::object& doc) = 0;
  // Writes the columns whose new value is not empty; the creation time never changes.
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      const json::object& doc) = 0;
  // Writes every column, the creation time taken from `stored`.
  virtual void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       const json::object& doc, const json::object& stored) = 0;
  virtual void Delete(const ctx::Context& c, const std::string& project, const std::string& id) = 0;
};

std::shared_ptr<SystemVariable> NewSystemVariable(std::shared_ptr<db::Client> db);

}  // namespace system_variable::store
