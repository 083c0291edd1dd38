// Not built yet: every operation of this file answers 501 until its flow lands.
#include "core/model/logic_events.h"
#include "core/model/logic_pending.h"

namespace model::logic {

// This and the delete log below return without doing anything, while the functions after them
// throw. A write that calls them simply goes on, with no entry and no error.
void writeTableLog(const Deps&, const ctx::Context&, const std::string&, const Caller&, const TableLogEntry&) {}
void writeTableDeleteLog(const Deps&, const ctx::Context&, const std::string&, const Caller&, const TableLogEntry&) {}
// The exception leaves the calling flow at this point, so its later steps do not run unless the
// caller catches it.
void sendSearchRelateAdd(const Deps&, const ctx::Context&, const std::string&, const std::string&, const json::object&) { NotYet("sendSearchRelateAdd"); }
void sendFormulaRelateAdd(const Deps&, const ctx::Context&, const std::string&, const std::string&, const json::object&) { NotYet("sendFormulaRelateAdd"); }
void sendSearchRelateChange(const Deps&, const ctx::Context&, const std::string&, const std::string&, const json::object&, const json::object&) { NotYet("sendSearchRelateChange"); }
void sendFormulaRelateChange(const Deps&, const ctx::Context&, const std::string&, const std::string&, const json::object&, const json::object&) { NotYet("sendFormulaRelateChange"); }
// Throws before touching the object, which the caller therefore still holds unchanged.
void addFormatedList(json::object&) { NotYet("addFormatedList"); }

}  // namespace model::logic
