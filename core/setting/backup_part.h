// The settings as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace setting {

void OfferBackupPart(app::Graph& graph);

}  // namespace setting
