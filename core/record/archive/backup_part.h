// The archive and clean settings of the records as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace record::archive {

void OfferBackupPart(app::Graph& graph);

}  // namespace record::archive
