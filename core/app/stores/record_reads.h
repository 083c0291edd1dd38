// The record reads of the store tier: the record data access over the SQL client and the
// model store, offered to the record read logic and bound as the record reads of the
// domains that start before it: the permission logic's stored records (which it narrows
// for users itself) and the data acquisition's record data (the service's own reads,
// without a user).
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace acquisition::logic {
class TableData;
}
namespace permission::logic {
class StoredRecords;
}
namespace record::query::store {
class TableData;
}

namespace app {

std::shared_ptr<permission::logic::StoredRecords> NewStoredRecords(
    std::shared_ptr<const record::query::store::TableData> records);
std::shared_ptr<acquisition::logic::TableData> NewAcquisitionRecords(
    std::shared_ptr<const record::query::store::TableData> records);

// Offers `record::query::store::TableData`, `permission::logic::StoredRecords`,
// `acquisition::logic::TableData` and, with the model store, the data-point counts
// `record::count::logic::TagCounts` ("记录读取").
std::shared_ptr<frame::Module> NewRecordReadsModule(frame::Graph& graph);

}  // namespace app
