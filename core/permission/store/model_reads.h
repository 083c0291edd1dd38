// The model reads of the permission logic over the model store.
#pragma once

#include <memory>

#include "core/permission/logic.h"

namespace model::store {
class Reads;
}

namespace permission::store {

std::shared_ptr<logic::ModelReads> NewModelReads(std::shared_ptr<model::store::Reads> models);

}  // namespace permission::store
