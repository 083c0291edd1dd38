// The writes of a model row with its relations and the rows of other owners its caller
// hands in (the dashboard links), and the id and title checks they are asked first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/store/layout.h"
#include "core/model/store/store_layouts.h"
#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}

namespace model::store {

// A step the caller runs in a store's transaction: the rows of other owners that commit
// with the model's, written through their owners' ports.
using TxStep = std::function<void(db::SimpleClient&)>;

class RowWrites {
 public:
  explicit RowWrites(db::Client& db);

  // A usable new or changed model id: not blank (model::codes::kBlankID), of the allowed characters
  // and at most 24 characters with an archive name the database can hold (model::codes::kBadID),
  // naming no table of the service nor an archive copy nor a Redis key of another form (a cache's
  // name, a key suffix after ":"), and, when it differs from old_id, no other model and no other
  // model's id + ":" + more or the reverse (model::codes::kTakenID "表标识[%s]已被占用").
  void CheckID(const ctx::Context& c, std::string_view project, const std::string& id,
               const std::string& old_id) const;
  // A title no other model has in the catalog (every model without one): errors::codes::kBlankName
  // blank, errors::codes::kNameTaken "名称[%s]已被占用".
  void CheckTitle(const ctx::Context& c, std::string_view project, const std::string& id, const std::string& title,
                  const std::string& catalog_id) const;

  // The writes of a model row with its relations, each one transaction with the
  // migrations it carries and `linked` (the dashboard links) run after the row; after a
  // missing database, table or column the link tables are migrated and the transaction
  // runs once more.
  void CreateWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row,
                  const json::object& definition, const std::vector<entity::Row>& relations,
                  const Migrations& migrations = {}, const TxStep& linked = {});
  void UpdateWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                  const layout::DynamicRow* row, const json::object& definition,
                  const json::object& column_updates, const std::vector<entity::Row>& relations,
                  const Migrations& migrations = {}, const TxStep& linked = {});
  void ReplaceWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                   const layout::DynamicRow* row, const json::object& definition,
                   const std::vector<entity::Row>& relations, const Migrations& migrations = {},
                   const TxStep& linked = {});
  // Where DDL commits by itself a crash between a record table's creation and its model
  // row's leaves the table behind: a create drops such a table (it can hold no record of
  // a model ever answered as created) before it makes its own.
  void DropLeftoverRecordTable(std::string_view project, const std::string& id);

  // --- on the caller's transaction (the data acquisition's model writes) ---
  // The model row, `linked`, then its relations.
  static void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                         const layout::DynamicRow& row, const std::vector<entity::Row>& relations,
                         const TxStep& linked);
  // The model row with its relations.
  static void DeleteByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, const std::string& id);

 private:
  // Refuses an id whose record keys would meet another model's (naming::ModelIdFault).
  void RefuseMeetingKeys(const ctx::Context& c, std::string_view project, const std::string& id) const;
  void RunWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row, bool with_asset_table,
               const Migrations& migrations, const std::function<void(db::SimpleClient&)>& tx);

  db::Client& db_;
};

}  // namespace model::store
