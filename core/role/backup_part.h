// The roles as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace role {

void OfferBackupPart(app::Graph& graph);

}  // namespace role
