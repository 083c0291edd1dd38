// The dashboards with their focus rows and drafts as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace dashboard {

void OfferBackupPart(app::Graph& graph);

}  // namespace dashboard
