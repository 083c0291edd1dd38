// The catalogs as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace catalog {

void OfferBackupPart(app::Graph& graph);

}  // namespace catalog
