// The configuration collections as other domains use them: the name rule of named records
// (sites follow it too) and the six operations of one collection (the backup).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/router/record_logic.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace collection::logic {

// A name blank after trimming is 400 / errors::codes::kBlankName, a name other records hold (as
// `count_holders` counts them, asked only for a name that is not blank) 400 /
// errors::codes::kNameTaken "名称[%s]已被占用"; both with the field `field`.
void RefuseName(const std::string& name, const std::function<int64_t()>& count_holders, const char* field = "name");

using Page = router::RecordPage;

// The name rule of a named kind on the logic kit: a creation always checks the name (as
// RefuseName), a change only a name it gives.
void RefuseNameOf(const router::RecordTable& store, const ctx::Context& c, const std::string& project,
                  router::Write write, const std::string& id, const json::object& doc);

// The six operations of one collection, as the logic kit serves them.
using Records = router::RecordLogic;

}  // namespace collection::logic
