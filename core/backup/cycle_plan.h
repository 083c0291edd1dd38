// What a periodic plan's job is made of: the checks of an enabled plan with the texts of
// the path that asks (a create, an update, the start-up), its job expression "@every <hours>h",
// the name of the backup one run starts, and which of a plan's backups its `keep` lets go.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "lib/json/json.h"

namespace backup::cycle {

enum class Path { kCreate, kUpdate, kStartUp };

// The interval of an enabled plan in hours ("d" counts 24 hours). Throws errors::New with the
// path's text when `cycle` is missing, its unit is not "h" or "d" or the interval is not
// above 0 hours.
int64_t IntervalHours(const json::object& plan, Path path);

// The job expression of an enabled plan's job ("d" counts 24 hours). Throws errors::New with the
// path's text when `cycle` is missing, its unit is not "h" or "d", the interval is not
// above 0 hours, or (create and update) `fileName` is empty.
std::string JobExpression(const json::object& plan, Path path);

// `fileName`, "_" and the run's local date and time ("2026-12-18 06:40:00").
std::string RunName(const std::string& file_name, std::time_t at);

// Of the backup records given, the plan's: export records named `RunName(file_name, ..)`.
// Answers the ids of those beyond the newest `keep`, oldest first; none for `keep` 0 or
// less (keep all).
std::vector<std::string> BeyondKeep(const std::vector<json::object>& records, const std::string& file_name,
                                    int64_t keep);

}  // namespace backup::cycle
