// The dashboard rows other domains read: one by id (the login page's `notShowCode`) and
// the rows of a query (their "user" column is the owner's user id); and the writes of
// dashboard rows that the model writes and the catalog and site stores make, on their
// transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace dashboard::store {

class Reads {
 public:
  virtual ~Reads() = default;
  // The "dashboard" row with its user, model and record filled in where they can be read;
  // a missing row, database or table throws the data-access client's error.
  // Codes: errors::codes::kNotFound (no such row, database or table),
  // errors::codes::kDatabaseFailed (another failed read).
  virtual entity::Row Get(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
  // The rows the option selects, the projected relations attached to each.
  // Codes: frame::codes::kUsersUnread, frame::codes::kModelsUnread, frame::codes::kCatalogsUnread,
  // frame::codes::kSitesUnread (a relation's read that failed; a record's is only logged).
  virtual int64_t Query(const ctx::Context& c, const std::string& project, db::QueryOption query,
                        std::vector<entity::Row>* rows) const = 0;
};

// The reads over the project's "dashboard" table (store.h).
std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db);

// The links of models to dashboards ("table_dashboard") and the dashboards a model's
// removal reads and takes, through the caller's transaction (store/model_links.cc);
// failures pass unchanged. ReplaceModelLinksByTx: the model's links become those to `dashboard_ids`
// (none: the model keeps no link). DeleteModelLinksByTx: the model's links go.
// DeleteLinkedDashboardByTx: the dashboard row goes with every link to it.
void ReplaceModelLinksByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                           const std::string& model_id, const std::vector<std::string>& dashboard_ids);
void DeleteModelLinksByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                          const std::string& model_id);
void DeleteLinkedDashboardByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                               const std::string& dashboard_id);
// The dashboard row of that id as the caller's transaction reads it; none when there is
// no such row.
std::optional<entity::Row> FindDashboardByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                                             const std::string& dashboard_id);

// Through the caller's transaction; failures pass unchanged. UnfileByTx clears "catalog"
// on the dashboards filed under one of the catalogs. RemoveSiteDashboardsByTx deletes the
// site's dashboards, read inside the transaction, with their model links and favourites.
void UnfileByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                const std::vector<std::string>& catalog_ids);
void RemoveSiteDashboardsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                              const std::string& site_id);

}  // namespace dashboard::store
