// The dashboards with their focus rows and drafts as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace dashboard {

void OfferBackupPart(frame::Graph& graph);

}  // namespace dashboard
