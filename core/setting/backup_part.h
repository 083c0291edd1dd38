// The settings as a part of a project's backups.
#pragma once

#include <memory>

namespace frame {
class Graph;
}

namespace setting {
namespace logic {
class Writes;
}

// Offered by the settings' logic module: after a restore every instance drops its cached
// settings, as after a write.
void OfferBackupPart(frame::Graph& graph, std::shared_ptr<const logic::Writes> writes);

}  // namespace setting
