// The log's reading rules (what a reader may see, the rewritten filters, the columns a key
// may name, the records an entry names) over a table of entries: the log itself, or its
// archive copy "log_archive" that the log retention fills.
#pragma once

#include <memory>
#include <string>

#include "core/oplog/logic.h"

namespace frame {
class Graph;
}

namespace oplog::logic {

// The log's logic over `table`, built from the modules before the caller. Its writes act
// on "log" and the count limit reads "log"; its reads read `table`.
std::shared_ptr<Entries> NewEntriesReading(const frame::Graph& graph, std::string table);

}  // namespace oplog::logic
