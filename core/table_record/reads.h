// What the per-asset record store offers other domains' stores: the moves of a model's
// per-asset rows into and out of their archive copy ("table_record_archive") that the
// record archive makes with its records, on its transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/table.h"

namespace db {
class SimpleClient;
}

namespace table_record::store {

// Through the caller's transaction; failures pass unchanged. `assets` is the per-asset
// layout both tables were widened to. ArchiveAssetsByTx moves the rows of the model's
// records `ids` into the archive copy and deletes their parent links and, for a device
// model, their focus rows. RestoreAssetsByTx moves the record's rows back.
void ArchiveAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                       const std::string& model_id, const std::vector<std::string>& ids,
                       const entity::TableDesc& assets, bool device);
void RestoreAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                       const std::string& model_id, const std::string& record_id, const entity::TableDesc& assets);

}  // namespace table_record::store
