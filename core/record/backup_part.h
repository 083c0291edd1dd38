// The records' links and focus rows as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace record {

void OfferBackupPart(app::Graph& graph);

}  // namespace record
