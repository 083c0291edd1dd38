// The point writes as stored: the columns of many records of a project set by their ids
// on one transaction, one statement form per model and column set (Client::UpdateRows).
// A group the database refuses is tried again record by record under savepoints, so that
// only the records it refuses are left out; a missing table or column refuses the group
// whole.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/record/face/point_writes.h"

namespace db {
class Client;
}

namespace record::write::store {

// `last`, when given, runs as the transaction's last step with what it refused so far
// (the records' turns where the engine runs in process); it must not throw.
face::PointOutcome WritePoints(db::Client& db, const std::string& project, const std::vector<face::PointRows>& groups,
                               const std::function<void(const face::PointOutcome&)>& last = nullptr);

}  // namespace record::write::store
