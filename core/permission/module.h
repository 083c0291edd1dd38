// The permission logic as a module of the start order ("数据权限"): each user's login and
// permission context and the record, node and warning filters, offered as
// `permission::logic::TableData` to the domains after it.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace permission {

// The store module ("数据权限存储", first tier): offers the asset reads
// (`permission::store::Reads`) that the model, record query and login logic take.
std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph);

// Built after the model store, settings and users (their reads).
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace permission
