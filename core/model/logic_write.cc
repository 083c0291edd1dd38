// Not built yet: every operation of this file answers 501 until its flow lands.
#include "core/model/logic.h"
#include "core/model/logic_pending.h"

namespace model::logic {

json::object TableSchema::Create(const ctx::Context&, const std::string&, const Caller&, json::object) { NotYet("Create"); }
void TableSchema::Update(const ctx::Context&, const std::string&, const Caller&, const std::string&, json::object) { NotYet("Update"); }
void TableSchema::Replace(const ctx::Context&, const std::string&, const Caller&, const std::string&, json::object) { NotYet("Replace"); }

}  // namespace model::logic
