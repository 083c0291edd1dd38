// What the triggers fill into flow settings and trigger data: template expressions over
// the trigger's variables, and the local wall-clock time.
#pragma once

#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/json/json.h"
#include "lib/util/time_value.h"

namespace flow::logic {

struct Deps;

// The templates of every text in `value`, filled with `variables` (a JSON object's text);
// the reads go through the record caches and scripts through the script engine.
json::value FillTemplates(const ctx::Context& c, const Deps& deps, std::string_view variables,
                          const json::value& value);

// "2006-01-02 15:04:05" of now in the local zone.
std::string LocalDateTime(const util::timex::Clock& clock);

}  // namespace flow::logic
