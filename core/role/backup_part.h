// The roles as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace role {

void OfferBackupPart(frame::Graph& graph);

}  // namespace role
