// Not built yet: every operation of this file answers 501 until its flow lands.
#include "core/model/logic.h"
#include "core/model/logic_pending.h"

namespace model::logic {

void TableSchema::Change(const ctx::Context&, const std::string&, const std::string&, const json::object&) { NotYet("Change"); }
void TableSchema::Delete(const ctx::Context&, const std::string&, const Caller&, const std::string&) { NotYet("Delete"); }

}  // namespace model::logic
