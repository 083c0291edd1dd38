// The catalogs as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace catalog {

void OfferBackupPart(frame::Graph& graph);

}  // namespace catalog
