// The data access of one configuration collection: its table of the project's database.
// The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/collection/kinds/description.h"
#include "lib/db/query_option.h"

namespace db {
class Client;
}

namespace collection::store {

struct Found {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

class Collection {
 public:
  virtual ~Collection() = default;

  // Records holding the value under another id than `id`; `column` may be a JSON path
  // ("basic.code"), compared literally on every engine.
  virtual int64_t CountHolders(const ctx::Context& c, const std::string& project, const std::string& id,
                               const std::string& column, const std::string& value) const = 0;
  // The records the option selects, the description's listed columns always projected. A
  // project without the table reads as no record.
  virtual Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const = 0;
  // The record, or none; a project without the table is 100030002.
  virtual std::optional<json::object> Get(const ctx::Context& c, const std::string& project,
                                          const std::string& id) const = 0;

  virtual void Create(const ctx::Context& c, const std::string& project, const json::object& doc) = 0;
  // Writes what the document holds, empty values leaving their columns unchanged.
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      const json::object& doc) = 0;
  // Writes every column; creates the record when none has the id.
  virtual void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       const json::object& doc) = 0;
  virtual void Delete(const ctx::Context& c, const std::string& project, const std::string& id) = 0;
};

std::shared_ptr<Collection> NewCollection(std::shared_ptr<db::Client> db, const Description& description);

}  // namespace collection::store
