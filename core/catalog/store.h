// The data access of the catalog tree: the rows of "catalog" with their parents, owners
// and sites, the name scope, and the writes, of which a change and a subtree delete are
// each one transaction. The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/reads.h"
#include "core/kit/record_store.h"
#include "lib/db/query_option.h"

namespace catalog::store {

using Page = kit::RowPage;

class Store : public Reads {
 public:
  // The catalogs of the type holding the name under another id: below `parent` when one
  // is given (the empty text: the roots), else anywhere in the project.
  virtual int64_t CountName(const ctx::Context& c, std::string_view project, std::string_view id,
                            std::string_view name, std::string_view type,
                            const std::optional<std::string>& parent) const = 0;
  // The rows of the option, "id" and "name" always projected, never "disable" or "child".
  // Projection keys "parent", "user" and "site" (alone or with ".<field>") attach those
  // rows with "id", "name" and the fields, one read per kind (sites 400/120050014 wrapping
  // the cause), each site with its theme.
  virtual Page Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const = 0;
  // The highest order any catalog of the project holds; none when no catalog has one.
  virtual std::optional<double> HighestOrder(const ctx::Context& c, std::string_view project) const = 0;
  // The catalog and every catalog below it, each once (a stored loop ends the walk).
  virtual std::vector<std::string> Subtree(const ctx::Context& c, std::string_view project,
                                           std::string_view id) const = 0;

  virtual void Create(const ctx::Context& c, std::string_view project, entity::Row row) const = 0;
  // One transaction: the row's set columns, then `cleared` columns to NULL (that write
  // failing is 400/120040001 wrapping the cause); a failure changes nothing.
  virtual void Update(const ctx::Context& c, std::string_view project, entity::Row row,
                      const std::vector<std::string>& cleared) const = 0;
  // Writes every column, inserting when no row has the id; a row without a creation time
  // keeps the stored one (the current time when it inserts).
  virtual void Replace(const ctx::Context& c, std::string_view project, entity::Row row) const = 0;
  // One transaction: removes the catalogs and unfiles their dashboards, and their models
  // too unless `keep_models_filed` (400/120020016 wrapping a failure; nothing changes).
  virtual void DeleteTree(const ctx::Context& c, std::string_view project, const std::vector<std::string>& ids,
                          bool keep_models_filed) const = 0;
  // The models filed in the catalogs, in id order.
  virtual std::vector<std::string> ModelsIn(const ctx::Context& c, std::string_view project,
                                            const std::vector<std::string>& ids) const = 0;
};

std::shared_ptr<Store> NewStore(std::shared_ptr<db::Client> db);

}  // namespace catalog::store
