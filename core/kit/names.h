// The name rule of named records (collections, sites, safe zones, applications, data-analysis
// records): a name may not be blank and no other record of the kind may hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/kit/record_logic.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace kit {

// A name blank after trimming is 400 / 120010002, a name other records hold (as
// `count_holders` counts them, asked only for a name that is not blank) 400 / 120010003
// "名称[%s]已被占用"; both with the field `field`.
void RefuseName(const std::string& name, const std::function<int64_t()>& count_holders, const char* field = "name");

// The name rule of a named kind on the logic kit: a creation always checks the name (as
// RefuseName), a change only a name it gives.
void RefuseNameOf(const RecordTable& store, const ctx::Context& c, const std::string& project, Write write,
                  const std::string& id, const json::object& doc);

}  // namespace kit
