// The components as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace component {

void OfferBackupPart(frame::Graph& graph);

}  // namespace component
