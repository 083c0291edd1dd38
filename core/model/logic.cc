#include "core/model/logic.h"

#include <utility>

namespace model::logic {

TableSchema::TableSchema(Settings settings, Deps deps) : settings_(std::move(settings)), deps_(std::move(deps)) {}

}  // namespace model::logic
