// Not built yet: every operation of this file answers 501 until its flow lands.
#include "core/model/logic.h"
#include "core/model/logic_pending.h"

namespace model::logic {

Page TableSchema::Query(const ctx::Context&, const std::string&, const std::string&, db::QueryOption) const { NotYet("Query"); }
json::object TableSchema::Get(const ctx::Context&, const std::string&, const std::string&, const std::string&) const { NotYet("Get"); }
bool TableSchema::filterPermission(const ctx::Context&, const std::string&, const std::string&, db::QueryOption&) const { NotYet("filterPermission"); }

}  // namespace model::logic
