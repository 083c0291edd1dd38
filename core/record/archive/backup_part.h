// The archive and clean settings of the records as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace record::archive {

void OfferBackupPart(frame::Graph& graph);

}  // namespace record::archive
