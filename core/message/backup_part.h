// The messages with their read states as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace message {

void OfferBackupPart(frame::Graph& graph);

}  // namespace message
