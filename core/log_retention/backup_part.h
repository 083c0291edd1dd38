// The log retention plans as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace log_retention {

void OfferBackupPart(app::Graph& graph);

}  // namespace log_retention
