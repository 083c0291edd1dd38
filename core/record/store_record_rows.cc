// The writes of a model's record rows other owners' writes make on their transactions
// (record/reads.h): a target of its own, so that the model, which the record domain uses,
// can link it.
#include <string>
#include <utility>
#include <vector>

#include "core/record/reads.h"
#include "lib/db/client.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace record::store {

void ResetHomeDashboardsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                             const std::string& table, const db::QueryOption& homes) {
  db::Record reset;
  reset.row.Set("dashboard", std::string(R"({"did":""})"));
  tx.UpdateMany(c, project, table, homes, reset);
}

void UpdateRecordsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                       const std::string& table, const std::vector<std::pair<std::string, entity::Row>>& updates) {
  for (const auto& [record_id, columns] : updates) tx.Update(c, project, table, record_id, db::Record{columns});
}

void SetMembersByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, std::string_view table,
                    std::string_view record_id, const json::array& users) {
  db::Record set;
  set.row.Set("users", json::Marshal(users));
  tx.Update(c, project, table, std::string(record_id), set);
}

}  // namespace record::store
