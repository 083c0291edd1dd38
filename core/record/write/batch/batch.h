// The batch writes: the create of many records in one transaction, the update and the
// delete of the records a selection names within the caller's edit scope.
#pragma once

#include <cstdint>
#include <string>

#include "core/record/write/input_param.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace record::write::logic {

struct Pieces;

json::value SaveMany(const Pieces& p, const ctx::Context& c, InputParam& in);
int64_t UpdateMany(const Pieces& p, const ctx::Context& c, InputParam& in);
int64_t DeleteMany(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                   const std::string& user_id, db::QueryOption option);

}  // namespace record::write::logic
