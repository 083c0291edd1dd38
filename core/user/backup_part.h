// The users with their roles and departments as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace user {

void OfferBackupPart(app::Graph& graph);

}  // namespace user
