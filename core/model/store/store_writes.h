// The writes of a model row with its dashboard links and relations, and the id and title
// checks they are asked first.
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

class RowWrites {
 public:
  explicit RowWrites(db::Client& db);

  // A usable new or changed model id: not blank (120200027), of the allowed characters and
  // at most 24 characters with an archive name the database can hold (120200024), naming
  // no table of the service nor an archive copy nor a Redis key of another form (a cache's
  // name, a key suffix after ":"), and, when it differs from old_id, no other model and no
  // other model's id + ":" + more or the reverse (120200028 "表标识[%s]已被占用").
  void CheckID(const ctx::Context& c, std::string_view project, const std::string& id,
               const std::string& old_id) const;
  // A title no other model has in the catalog (every model without one): 120010002 blank,
  // 120010003 "名称[%s]已被占用".
  void CheckTitle(const ctx::Context& c, std::string_view project, const std::string& id, const std::string& title,
                  const std::string& catalog_id) const;

  // The writes of a model row with its dashboard links and relations, each one
  // transaction with the migrations it carries; after a missing database, table or column
  // the link tables are migrated and the transaction runs once more.
  void CreateWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row,
                  const json::object& definition, const std::vector<entity::Row>& relations,
                  const Migrations& migrations = {});
  void UpdateWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                  const layout::DynamicRow* row, const json::object& definition,
                  const json::object& column_updates, const std::vector<entity::Row>& relations,
                  const Migrations& migrations = {});
  void ReplaceWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                   const layout::DynamicRow* row, const json::object& definition,
                   const std::vector<entity::Row>& relations, const Migrations& migrations = {});
  // Where DDL commits by itself a crash between a record table's creation and its model
  // row's leaves the table behind: a create drops such a table (it can hold no record of
  // a model ever answered as created) before it makes its own.
  void DropLeftoverRecordTable(std::string_view project, const std::string& id);

 private:
  // Refuses an id whose record keys would meet another model's (naming::ModelIdFault).
  void RefuseMeetingKeys(const ctx::Context& c, std::string_view project, const std::string& id) const;
  void RunWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row, bool with_asset_table,
               const Migrations& migrations, const std::function<void(db::SimpleClient&)>& tx);

  db::Client& db_;
};

}  // namespace model::store
