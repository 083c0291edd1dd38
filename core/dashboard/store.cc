/*
 * Reads single dashboard rows by id through the data-access client and offers them to other
 * domains behind the Reads interface.
 */
#include "core/dashboard/store.h"

#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace dashboard::store {

entity::Row Dashboard::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  const auto& kind = entity::DashboardSchema();
  entity::Row row;
  // A false answer becomes a thrown ErrNotFound, so a returned row is one that was found.
  if (!db_->FindByID(c, project, kind.TableName(), id, &row, &kind.Table())) throw errors::ErrNotFound;
  return row;
}

int64_t Dashboard::Query(const ctx::Context&, const std::string&, db::QueryOption, std::vector<entity::Row>*) const {
  throw errors::NewResponse(501, 501, nullptr, "画面查询尚未实现");
}

std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db) { return std::make_shared<Dashboard>(std::move(db)); }

}  // namespace dashboard::store
