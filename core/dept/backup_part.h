// The departments as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace dept {

void OfferBackupPart(app::Graph& graph);

}  // namespace dept
