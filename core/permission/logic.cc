/*
 * Builds and destroys the permission logic here, where store.h makes the store's type complete,
 * and fills in a missing administrator check from the database.
 */
#include "core/permission/logic_impl.h"

#include "core/permission/store/store.h"
#include "core/role/reads.h"

namespace permission::logic {

TableDataImpl::TableDataImpl(Deps deps) : deps_(std::move(deps)), store_(std::make_unique<store::TableData>(deps_.db)) {
  if (!deps_.admins) deps_.admins = role::store::NewAdminCheck(deps_.db);
}

TableDataImpl::~TableDataImpl() = default;

std::shared_ptr<TableData> NewTableData(Deps deps) { return std::make_shared<TableDataImpl>(std::move(deps)); }

}  // namespace permission::logic
