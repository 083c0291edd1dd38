// What a periodic plan's job is made of: the checks of an enabled plan with the texts of
// the path that asks (a create, an update, the start-up), its job spec "@every <hours>h",
// and the name of the backup one run starts.
#pragma once

#include <ctime>
#include <string>

#include "lib/json/json.h"

namespace backup::cycle {

enum class Path { kCreate, kUpdate, kStartUp };

// The spec of an enabled plan's job ("d" counts 24 hours). Throws errors::New with the
// path's text when `cycle` is missing, its unit is not "h" or "d", the interval is not
// above 0 hours, or (create and update) `fileName` is empty.
std::string JobSpec(const json::object& plan, Path path);

// `fileName`, "_" and the run's local date and time ("2026-12-18 06:40:00").
std::string RunName(const std::string& file_name, std::time_t at);

}  // namespace backup::cycle
