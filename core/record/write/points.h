// The point writes of record::face::PointWrites as the record writes' module offers them:
// the store's one transaction, each written record's turn among the record writes of the
// process (held from before the transaction on a server, taken inside it where the engine
// runs in process), and the record cache dropped for the written records.
#pragma once

#include <memory>

#include "core/record/face/point_writes.h"

namespace cache {
class RecordCache;
}
namespace db {
class Client;
}

namespace record::write {
namespace logic {
class RecordTurns;
}

// `cached` may be null: no record cache to drop.
std::shared_ptr<face::PointWrites> NewTurnedPointWrites(std::shared_ptr<db::Client> db,
                                                        std::shared_ptr<logic::RecordTurns> turns,
                                                        std::shared_ptr<cache::RecordCache> cached);

}  // namespace record::write
