// The OAuth apps (secrets in their stored form) as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace oauth_app {

void OfferBackupPart(frame::Graph& graph);

}  // namespace oauth_app
