// The components as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace component {

void OfferBackupPart(app::Graph& graph);

}  // namespace component
