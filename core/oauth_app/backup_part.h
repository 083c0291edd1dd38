// The OAuth apps (secrets in their stored form) as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace oauth_app {

void OfferBackupPart(app::Graph& graph);

}  // namespace oauth_app
