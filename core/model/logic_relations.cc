// Not built yet: every operation of this file answers 501 until its flow lands.
#include "core/model/logic.h"
#include "core/model/logic_pending.h"

namespace model::logic {

// An empty array would read as a model without children, so the call throws instead; the same
// holds for the parent lookup below.
json::array TableSchema::GetChildTable(const ctx::Context&, const std::string&, const std::string&) const { NotYet("GetChildTable"); }
json::array TableSchema::GetParentTable(const ctx::Context&, const std::string&, const std::string&) const { NotYet("GetParentTable"); }
json::object TableSchema::GetTableRelations(const ctx::Context&, const std::string&, const std::string&, const std::string&) const { NotYet("GetTableRelations"); }
json::object TableSchema::GetTableRelationsTag(const ctx::Context&, const std::string&, const std::string&) const { NotYet("GetTableRelationsTag"); }
// Takes a list of ids, yet it throws whatever the list holds, even when it is empty.
json::array TableSchema::GetTableDeptRelations(const ctx::Context&, const std::string&, const std::vector<std::string>&) const { NotYet("GetTableDeptRelations"); }

}  // namespace model::logic
