#include "core/model/logic_impl.h"

#include <utility>

#include "core/model/logic_pending.h"
#include "lib/errors/response_error.h"

namespace model::logic {

TableSchema::TableSchema(Settings settings, Deps deps) : settings_(std::move(settings)), deps_(std::move(deps)) {}

void NotYet(const char* operation) { throw errors::NewResponse(501, 501, nullptr, "模型操作%s尚未实现", operation); }

}  // namespace model::logic
