// The steps that model create, partial update and replace share: the data-point display
// properties, the built-in field group, the normalisation of a field group's keys with
// its language copies, the layouts checked before a row write, the column drops after
// it, and the role entries carried over to a model's new id.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/logic_impl.h"
#include "core/model/store/store.h"
#include "lib/context/context.h"
#include "lib/json/fields.h"
#include "lib/json/json.h"

namespace model::logic::write_flow {

using json::ObjectAt;
// Whether the member is a document with at least one member.
bool HasEntries(const json::object& doc, std::string_view key);
using json::TextAt;
// The catalog id of a document whose `catalog` is the id or a document holding it.
std::string CatalogID(const json::object& doc);

// The request document must read as a model definition with typed data-point blocks; a
// member of the wrong kind throws the decoder's complaint.
void DecodeDefinition(const json::object& doc);

// The language codes when `languageType` turns language copies on; none otherwise.
std::optional<std::vector<std::string>> Languages(const json::value* language_type);

// The data points of the device block, then of the computed block, by id; a computed one
// replaces a device one of the same id. Order: first met.
using TagList = std::vector<std::pair<std::string, json::object>>;
TagList TagsByID(const json::value* device, const json::value* computed);
// The display property of a data point shown in the table: its field definition, or the
// default text field, keyed "tags_" + id and titled with the data point's name.
json::object DisplayProperty(const std::string& id, const json::object& tag);
std::string DisplayKey(const std::string& id);
bool ShownInTable(const json::object& tag);
bool ShowsSelectField(const json::object& tag);

// The lists and properties a set of built-in fields gives a field group: "name", then
// "id", then the others in their order.
struct BuiltIn {
  json::array form, required, list_fields;
  json::object properties;
};
BuiltIn BuildBuiltIn(const json::object& fields);
// A non-empty group gains the fields (replacing those of the same key) and the lists
// ahead of its own entries; an empty one becomes the built-in field group.
json::object MergeBuiltIn(json::object group, const json::object& fields);
// The keys leave `properties` and the three lists (kept without repeats).
json::object RemoveBuiltIn(json::object group, const std::vector<std::string>& keys);

// Normalises the keys of a field group in place: language copies dropped and made
// anew, blanks and "#" taken out of keys, reserved and numeric keys refused, byte-array
// fields typed. `candidates` (may be null) collects the keys of fields that can be a
// model's show field; `schema` also checks that a field "id" is a text.
struct FieldRules {
  const std::vector<std::string>* languages = nullptr;
  std::vector<std::string>* candidates = nullptr;
  bool check_id_field = false;
};
void NormalizeFields(json::object& group, const FieldRules& rules);
// NormalizeFields over the "schema" and "draft" groups of `definition` that have entries
// (the id field checked in "schema"), each normalised group also set in `doc` when given.
void NormalizeGroups(json::object& definition, const std::vector<std::string>* languages, json::object* doc);

// Builds the record-table and per-asset layouts of the definition before anything is
// written, so that a definition whose records could not be stored is refused first
// (codes::kRecordTableMigration, codes::kAssetTableMigration).
void CheckLayouts(const Deps& deps, const json::object& definition, bool with_asset_table);

// After the row write: drops the record-table columns of stored fields that the new
// field group lacks or retyped. The record key `id` is never dropped. Failures are logged;
// answers whether a column was dropped.
bool DropChangedColumns(const Deps& deps, const std::string& project, const std::string& model_id,
                        const json::object& stored_schema, const json::object& new_schema);

// Role permission entries naming old_id (and its "old_id.rest" entries) name new_id.
void CarryRoleEntries(const Deps& deps, const Settings& settings, const ctx::Context& c,
                      const std::string& project, const std::string& old_id, const std::string& new_id);

// --- the stored side of an update or replace ---

// The stored model: its row's document form, and the stored document with its feature
// blocks normalised the way the writes compare against (texts decoded, empty and zero
// values left out). An unknown id answers ErrNotFound before anything is written, unless
// `may_be_new` (a replace inserts the model then; the stored side is empty).
struct StoredModel {
  json::object row_doc;
  std::string catalog_id;  // the row's catalog, whether or not that catalog exists
  std::string creator_id;  // the row's creator, whether or not that user exists
  json::object doc;
  const json::object& schema() const;
};
StoredModel ReadStored(const Deps& deps, const ctx::Context& c, const std::string& project, const std::string& id,
                       bool may_be_new = false);

// Validates the device and computed blocks (computed time windows completed in place),
// then the data points of related models that compute automatically against them.
// Answers whether a computed data point has a time window.
bool CheckDataPoints(const Deps& deps, const ctx::Context& c, const std::string& project, const std::string& id,
                     const json::object& device, json::object& computed);

// Keeps the display properties of the built-in fields in step with the data points: new
// shown ones gain theirs, ones no longer shown lose theirs. Stored shown data points that
// the new blocks lack lose theirs when the new block carries a data-point list
// (`always_prune`: whatever the new blocks carry).
void SyncDisplayProperties(json::object& default_properties, const json::object& stored_doc,
                           const json::value* new_device, const json::value* new_computed, bool always_prune);
// The same for the "defaultProperties" of `definition`, against the data-point blocks of
// `doc`; an absent member is added only when the sync gives it entries.
void SyncDisplayPropertiesOf(json::object& definition, const json::object& stored_doc, const json::object& doc,
                             bool always_prune);

// "cronTask", project, "all" when the time windows of the computed data points changed.
void NoticeTimeWindows(const Deps& deps, const ctx::Context& c, const std::string& project,
                       const json::object& stored_doc, const json::value* new_computed);

// A refusal of a check given the field it concerns.
[[noreturn]] void RethrowWithField(std::exception_ptr err, const std::string& field);

}  // namespace model::logic::write_flow

// The flows behind the writes (write/writes.h), each in the file of its name; the caller
// has checked who may write.
namespace model::logic::create_flow {
json::object Create(const Deps& deps, const ctx::Context& c, const std::string& project, const Caller& caller,
                    json::object doc);
}  // namespace model::logic::create_flow
namespace model::logic::update_flow {
void Update(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project,
            const Caller& caller, const std::string& id, json::object doc);
}  // namespace model::logic::update_flow
namespace model::logic::replace_flow {
void Replace(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project,
             const Caller& caller, const std::string& id, json::object doc);
}  // namespace model::logic::replace_flow
