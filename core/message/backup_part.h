// The messages with their read states as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace message {

void OfferBackupPart(app::Graph& graph);

}  // namespace message
