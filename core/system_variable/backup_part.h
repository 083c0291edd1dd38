// The system variables as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace system_variable {

void OfferBackupPart(frame::Graph& graph);

}  // namespace system_variable
