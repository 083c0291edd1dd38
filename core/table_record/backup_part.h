// The per-asset records of every model as a part of a project's backups.
#pragma once

namespace frame {
class Graph;
}

namespace table_record {

void OfferBackupPart(frame::Graph& graph);

}  // namespace table_record
