// The sites as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace site {

void OfferBackupPart(frame::Graph& graph);

}  // namespace site
