// Not built yet: every operation of this file answers 501 until its flow lands.
#include "core/model/logic.h"
#include "core/model/logic_pending.h"

namespace model::logic {

// NotYet is [[noreturn]], so these bodies compile without a return statement; a body that replaces
// the call has to return its own value.
json::array TableSchema::QueryDeviceByDriverAndGroupId(const ctx::Context&, const std::string&, const std::string&, const std::string&, const std::string&) const { NotYet("QueryDeviceByDriverAndGroupId"); }
json::array TableSchema::QueryTableDeviceByDriverAndGroupId(const ctx::Context&, const std::string&, const std::string&, const std::string&, const std::string&) const { NotYet("QueryTableDeviceByDriverAndGroupId"); }
// Throws instead of returning an empty object, so a caller can't mistake the refusal for a device
// that was not found.
json::object TableSchema::FindDevice(const ctx::Context&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) const { NotYet("FindDevice"); }
json::array TableSchema::QueryEmulator(const ctx::Context&, const std::string&, const std::string&) const { NotYet("QueryEmulator"); }
// The ModelPoints face offered in module.cc forwards to this method, so a lookup through that face
// ends in the same exception.
Tags TableSchema::FindTagByID(const ctx::Context&, const std::string&, const std::string&) const { NotYet("FindTagByID"); }
json::array TableSchema::FindCommandsByID(const ctx::Context&, const std::string&, const std::string&) const { NotYet("FindCommandsByID"); }
json::object TableSchema::FindCommandsByIDs(const ctx::Context&, const std::string&, const std::vector<std::string>&) const { NotYet("FindCommandsByIDs"); }
// No Stats is returned, so its zero default for device_models never reaches a caller as a real
// count.
Stats TableSchema::StatsNodeUnderModel(const ctx::Context&, const std::string&, const std::string&) const { NotYet("StatsNodeUnderModel"); }
json::array TableSchema::StatsQuery(const ctx::Context&, const std::string&, const std::string&, const json::object&) const { NotYet("StatsQuery"); }
// Passes the name of the type, where the methods above pass their own names.
json::object Tags::ToJSON() const { NotYet("Tags"); }

}  // namespace model::logic
