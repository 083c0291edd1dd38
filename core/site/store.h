// The data access of sites: the rows of "site" with their home dashboards and themes, and
// the delete of a site with its dashboards. The only files of the domain that name the
// SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/kit/record_store.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace site::store {

using Found = kit::RecordPage;

// The rows of "site" on the store kit, "id" and "name" always listed.
class Site : public kit::RecordTable {
 public:
  explicit Site(std::shared_ptr<db::Client> db);

  // The site with its home dashboard (empty when gone) and its theme (a substitute named by
  // the id when gone), or none.
  std::optional<json::object> Get(const ctx::Context& c, std::string_view project,
                                  std::string_view id) const override;
  // Projection keys "dashboard" and "theme" (or under "dashboard." and "theme.") read those
  // columns and join the related records with "id", "name" and the named fields: a failed
  // read is 120050014 (dashboards) or 120050022 (themes). A project without the table
  // reads as none.
  kit::RecordPage Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override;
  // Writes the columns that hold a value, never the creation time.
  void Update(const ctx::Context& c, std::string_view project, std::string_view id,
              const json::object& doc) const override;
  // Writes every column, the creation time kept as stored.
  void Replace(const ctx::Context& c, std::string_view project, std::string_view id,
               const json::object& doc) const override;
  // One transaction: the site, its dashboards (read inside it) and their model links and
  // favourites. A failure deletes nothing and is 120020016 wrapping it.
  void Delete(const ctx::Context& c, std::string_view project, std::string_view id) const override;

 private:
  // The related record by id; none when it or its table is not there.
  std::optional<entity::Row> Related(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                     const std::string& id) const;
  std::vector<entity::Row> Related(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                   const std::vector<std::string>& ids, const json::object& projection,
                                   int64_t failure) const;
};

std::shared_ptr<Site> NewSite(std::shared_ptr<db::Client> db);

}  // namespace site::store
