/*
 * Evaluates templates by wiring the dependencies into an expression context, and formats the
 * current local time.
 */
#include "core/flow/data/templates.h"

#include "core/flow/triggers/triggers.h"
#include "lib/expr/context.h"
#include "lib/expr/convert.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace flow::logic {

json::value FillTemplates(const ctx::Context& c, const Deps& deps, std::string_view variables,
                          const json::value& value) {
  expr::Context e;
  e.records = deps.records;
  e.variables = std::string(variables);
  e.clock = deps.clock;
  e.engine = deps.scripts.get();
  // The context is given the address of a local, so it must not be used after this call returns.
  const ctx::Context with = expr::StoreContext(c, &e);
  return expr::ConvertVariable(with, variables, value);
}

std::string LocalDateTime(const util::timex::Clock& clock) {
  // Static, so the layout is built once.
  static const util::timex::Layout layout(util::timex::kDateTimeLayout);
  return util::timex::Format(util::timex::Time::Now(clock, util::timex::Zone::Local()), layout);
}

}  // namespace flow::logic
