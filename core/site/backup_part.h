// The sites as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace site {

void OfferBackupPart(app::Graph& graph);

}  // namespace site
