// The permission logic as a module of the start order ("数据权限"): each user's login and
// permission context and the record, node and warning filters, offered as
// `permission::logic::TableData` to the domains after it.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace permission {

// Built after the model store, settings and users (their reads).
std::shared_ptr<app::Module> NewModule(app::Graph& graph);

}  // namespace permission
