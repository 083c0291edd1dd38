// The run-time layouts of a model, derived from its definition (the document form of a
// model: `id`, `schema`, `function`, ...): its record table, its rows in the per-asset
// tables, and its row in the model collection `table`. A layout that cannot be built is
// refused with 400 / codes::kLayoutFailed and nothing else happens.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/entity/layout.h"
#include "lib/json/json.h"

namespace model::layout {

using Layout = std::shared_ptr<const entity::TableDesc>;

// A row to write or read together with the layout that types it.
struct DynamicRow {
  Layout layout;
  entity::Row row;
};

// The column a field definition of `schema.properties` gives its record table, or none.
// The name, JSON key and comment are set; the JSON key is left out when empty for texts,
// bytes and optional times, while numbers and booleans are always written.
std::optional<entity::Column> FieldColumn(std::string_view key, const json::value& definition);

// The record table of a model (and of its archive copy): a column per field definition
// that gives one (the key "id" never does), then `id`, `creator` and `connectTime`
// unless a field of that name took them, and `createTime_default`; a unique index
// (`UniqueFieldIndex`) per field marked "unique" that holds plain values (texts, times,
// numbers), empty texts left out; a device model's `name` without such an index gets a
// plain one (`DeviceNameIndex`). The layout owns the indexes of kUniqueFieldIndexPrefix.
entity::TableDesc RecordTable(const json::object& definition, entity::IdentifierLimit limit);

inline constexpr std::string_view kUniqueFieldIndexPrefix = "uqf_";
// The name of the unique index of a model's field.
std::string UniqueFieldIndex(std::string_view table, std::string_view field);
// The name of the index on a device record table's `name`.
std::string DeviceNameIndex(std::string_view table);

// The index of `table_record` on `tableInfo`, `tableData`.
inline constexpr const char* kAssetIndex = "idx_table_record_asset";

// The model's rows in `table_record`: a text column per feature, `id` (size 24) unless a
// feature is named "id", `name`, `tableInfo`, `tableData`; the index kAssetIndex.
entity::TableDesc AssetRecordTable(const json::object& definition, entity::IdentifierLimit limit);

// The per-asset table as the data acquisition creates models: a text column per feature,
// `id` unless a feature is named "id", `creator`, `modifyUser`, `modifyTime` (every
// write), `createTime` (insert), `tableInfo`, `tableData`; the index kAssetIndex.
entity::TableDesc AcquisitionAssetRecordTable(const json::object& definition, entity::IdentifierLimit limit);

// The model row of `table` for a feature list (absent: no feature columns): a text column
// per feature, then the fixed columns of the model collection.
entity::TableDesc ModelRow(const json::value* features, entity::IdentifierLimit limit);

// The model row for one document about to be written, filled from it. The document is
// normalised in place first: a listed feature's null becomes "" and any other non-text
// value its JSON text; a `catalog` that is not text is removed; a null `schema`, `draft`,
// `i18nProp`, `languageType`, `permission` or `defaultProperties` becomes {}; a null
// `order` becomes 0. Only the features the document carries get a column; `function` is
// JSON text when the definition has a feature list. A value of the wrong kind fails with
// entity::LayoutValueError.
DynamicRow RequestModelRow(json::object& data, const json::object& definition, entity::IdentifierLimit limit);

// Whether the model's "function" list names the feature ("device", "dataAuth", ...).
bool HasFeature(const json::object& definition, std::string_view feature);

// The model's feature list, or null when it has none.
const json::value* Features(const json::object& definition);

}  // namespace model::layout
