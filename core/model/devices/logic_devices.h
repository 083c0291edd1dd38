// What the driver lookups, data points, commands and statistics share: the models a user
// may see read with their feature blocks as documents, and the assets of a model read
// for a user through the table-data record reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/logic_impl.h"
#include "core/permission/reads.h"
#include "lib/json/fields.h"

namespace model::logic::devices {

// The features whose blocks these flows read.
inline const std::vector<std::string> kDeviceFeatures = {"device", "computed"};

// The models under the option that the user may see (the model list), in the read's
// order, with the columns these flows read and the blocks of kDeviceFeatures.
std::vector<json::object> ListModels(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                     const std::string& user_id, db::QueryOption option);
// One model as the model read answers it; ErrNotFound when no visible model has the id.
json::object ReadModel(const TableSchema& self, const ctx::Context& c, const std::string& project,
                       const std::string& id, const std::string& user_id);

// The assets of the model (a document of ListModels) that the user may view.
permission::store::RecordPage ReadAssets(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                         const std::string& user_id, const json::object& model,
                                         db::QueryOption option);
// One asset of the model with "_settings"; nullopt when the user may not view it or it
// does not exist.
std::optional<json::object> ReadAsset(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                      const std::string& user_id, const json::object& model,
                                      const std::string& asset_id);
// Per-asset rows of "table_record" under the option, "tableInfo" the model row.
permission::store::RecordPage ReadAssetRows(const TableSchema& self, const ctx::Context& c,
                                            const std::string& project, db::QueryOption option,
                                            const std::vector<std::string>& features);

// The member of a document, or null.
const json::value* At(const json::object& doc, std::string_view key);
using json::ObjectAt;

}  // namespace model::logic::devices
