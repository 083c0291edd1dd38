/*
 * Reads the departments a share can draw on and writes a new user together with its links. The
 * reads run on the client directly, while the write opens one transaction and hands its handle to
 * the user, role and department stores in turn. The client is the only state, so the methods can
 * be called in any order.
 */
#include "core/login/share/store.h"

#include <utility>

#include "core/dept/logic.h"
#include "core/dept/reads.h"
#include "core/role/reads.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/steps.h"

namespace login::share::store {

ShareRows::ShareRows(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

std::vector<std::string> ShareRows::DepartmentModels(const ctx::Context& c, const std::string& project) const {
  std::vector<std::string> models;
  // The pattern has no anchors, so a model matches wherever dataAuth stands in its function value.
  for (const auto& row : db::ReadKind(*db_, c, project, entity::TableSchema(),
                                      db::Where("function", json::object{{"$regex", "dataAuth"}}),
                                      json::object{{"id", 1}})) {
    models.push_back(row.Text("id"));
  }
  return models;
}

std::vector<std::string> ShareRows::DepartmentsBelow(const ctx::Context& c, const std::string& project,
                                                     const std::vector<std::string>& ids) const {
  return dept::logic::RecursionFindAssetByDept(c, project, *db_, ids);
}

void ShareRows::CreateUser(const ctx::Context& c, const std::string& project, entity::Row user,
                           const std::vector<entity::Row>& role_links,
                           const std::vector<entity::Row>& dept_links) const {
  // The code is put on outside the transaction, so Transaction sees errors from the stores as they
  // were thrown, and only what leaves it becomes kWriteFailed.
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    db_->Transaction([&](db::SimpleClient& tx) {
      entity::Row row = user;  // a transaction run again writes the row as it came
      user::store::CreateUserByTx(c, tx, project, &row);
      role::store::CreateUserLinksByTx(c, tx, project, role_links);
      dept::store::CreateUserLinksByTx(c, tx, project, dept_links);
    });
  });
}

}  // namespace login::share::store
