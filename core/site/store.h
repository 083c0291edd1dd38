// The data access of sites: the rows of "site" with their home dashboards and themes, and
// the delete of a site with its dashboards. The only files of the domain that name the
// SQL client.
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

namespace site::store {

struct Found {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

class Site {
 public:
  virtual ~Site() = default;

  // Sites holding the name under another id.
  virtual int64_t CountName(const ctx::Context& c, const std::string& project, const std::string& id,
                            const std::string& name) const = 0;
  // The site with its home dashboard (empty when gone) and its theme (a substitute named by
  // the id when gone), or none.
  virtual std::optional<json::object> Get(const ctx::Context& c, const std::string& project,
                                          const std::string& id) const = 0;
  // The sites the option selects, "id" and "name" always projected. Projection keys
  // "dashboard" and "theme" (or under "dashboard." and "theme.") read those columns and
  // join the related records with "id", "name" and the named fields: a failed read is
  // 120050014 (dashboards) or 120050022 (themes). A project without the table reads as none.
  virtual Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const = 0;

  virtual void Create(const ctx::Context& c, const std::string& project, const json::object& doc) = 0;
  // Writes the columns that hold a value.
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      const json::object& doc) = 0;
  // Writes every column, the creation time taken from `stored`.
  virtual void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       const json::object& doc, const json::object& stored) = 0;
  // One transaction: the site, its dashboards (read inside it) and their model links and
  // favourites. A failure deletes nothing and is 120020016 wrapping it.
  virtual void Delete(const ctx::Context& c, const std::string& project, const std::string& id) = 0;
};

std::shared_ptr<Site> NewSite(std::shared_ptr<db::Client> db);

}  // namespace site::store
