// The per-asset records of every model as a part of a project's backups.
#pragma once

namespace app {
class Graph;
}

namespace table_record {

void OfferBackupPart(app::Graph& graph);

}  // namespace table_record
