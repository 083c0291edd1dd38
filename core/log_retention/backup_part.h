// The log retention plans as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace log_retention {

void OfferBackupPart(frame::Graph& graph);

}  // namespace log_retention
