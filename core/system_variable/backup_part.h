// The system variables as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace system_variable {

void OfferBackupPart(app::Graph& graph);

}  // namespace system_variable
