// The records' links and focus rows as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace record {

void OfferBackupPart(frame::Graph& graph);

}  // namespace record
