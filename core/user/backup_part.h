// The users with their roles and departments as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace user {

// Offered by the user module: after a restore the user caches of every instance drop
// what they hold and each restored user's login context is built anew.
void OfferBackupPart(frame::Graph& graph);

}  // namespace user
