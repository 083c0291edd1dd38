// The departments as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace dept {

void OfferBackupPart(frame::Graph& graph);

}  // namespace dept
