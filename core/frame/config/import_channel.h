// The queue of device-setting updates between the table-data writers and the table-record
// receiver: objects with "tableDataID", "tableId", "projectID" and "data". A writer waits
// while 100 are pending. The queue is closed while no receiver runs: a writer is refused
// at once rather than left to wait for a reader that never comes.
#pragma once

#include <boost/json/object.hpp>

#include <cstddef>

#include "core/frame/config/bounded_queue.h"

namespace frame::config {

inline constexpr size_t kImportTableRecordCapacity = 100;

BoundedQueue<boost::json::object>& ImportTableRecordChannel();

}  // namespace frame::config
