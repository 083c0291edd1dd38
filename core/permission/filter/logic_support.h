// Helpers the permission flows share: reading loose members of documents, the condition
// shapes, the fail-closed placement of permission conditions, and the error values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/dialect.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "core/permission/filter/filter_entry.h"
#include "lib/json/json.h"

namespace user::store {
class Reads;
}

namespace permission::logic::detail {

const json::value* Member(const json::object& doc, std::string_view key);
std::string TextOf(const json::value* v);
bool BoolOf(const json::value* v);
// The texts of a loose list (empty texts of non-text elements dropped); none for a value
// that is not a list.
std::vector<std::string> Texts(const json::value* list);
json::array ToArray(const std::vector<std::string>& texts);

// A map of department-type model id -> department ids; a value that is not an object
// counts as empty, a member that is not a list is skipped.
std::vector<std::pair<std::string, std::vector<std::string>>> DeptMap(const json::value* v);

// {field: []}: matches nothing. {field: {"$in": ids}}.
json::object Never(std::string_view field);
json::object AnyOf(std::string_view field, const std::vector<std::string>& ids);
// Ids as the users condition, or the never-matching condition when there is none.
json::object UsersOrNever(std::string_view field, const std::vector<std::string>& ids);

// The caller's query option: an empty text gives an empty document; other text must be a
// JSON object (std::invalid_argument otherwise).
json::object DecodeQuery(const std::string& text);

// Adds the permission alternatives to the query option as a conjunct of their own: set as
// the filter's "$or" when it has none, else beside the caller's "$or" inside "$and". The
// alternatives must translate completely, and a caller "$or"/"$and" that is not a list is
// refused: both are 400 bad requests, so nothing is read under a filter that would grant
// more than the settings say.
void AddAlternatives(json::object& query, json::array alternatives, db::Dialect dialect);

// The entry's member `key` ("roles", "users") rewritten to id texts; none when it is not
// a non-empty list of ids. A member that cannot be rewritten is 400/120210021.
std::optional<std::vector<std::string>> EntryIDs(json::object& entry, std::string_view key);

// Every user linked to one of the departments of the map, each once, in the order met; a
// failed link read is 400/120060004.
std::vector<std::string> LinkedUsers(const user::store::Reads& users, const ctx::Context& c, const std::string& project,
                                     const std::vector<std::pair<std::string, std::vector<std::string>>>& departments);

// Every user holding one of the roles, each once, through the user-role links (the user
// table has no roles column); a failed link read is 400/120050021.
std::vector<std::string> RoleHolders(const user::store::Reads& users, const ctx::Context& c, const std::string& project,
                                     const std::vector<std::string>& role_ids);

// The user document's id of each row.
std::vector<std::string> UserIDsOf(const std::vector<entity::Row>& rows);

// Errors of the permission logic.
[[noreturn]] void Fail(int64_t code, std::string_view message = "");
[[noreturn]] void FailBadRequest(const std::string& detail);

}  // namespace permission::logic::detail

namespace permission::logic {
class StoredRecords;
}
namespace setting::store {
class SettingRows;
}

namespace permission::logic::detail {

// The records of a model read as the root user under the option (its "id" kept when it
// projects), and with only `fields` projected.
std::vector<json::object> ReadAsRoot(const StoredRecords& records, const ctx::Context& c, const std::string& project,
                                     const std::string& table, db::QueryOption option);
std::vector<json::object> ReadAsRoot(const StoredRecords& records, const ctx::Context& c, const std::string& project,
                                     const std::string& table, const std::vector<std::string>& fields,
                                     const json::value* ids = nullptr);

// Absent, null or the empty text: a record without a department in that field.
bool IsEmptyValue(const json::value* v);

// A model and the fields that tie its records to departments.
struct ModelFields {
  std::string table_id;
  std::vector<std::string> fields;
};

// The model completion: per model, its first entry becomes whole-model when the model has
// no department fields, or gains the records that hold no department; a model without an
// entry gets a whole-model entry, or a record entry of its records without a department
// (appended only when it holds ids, unless `keep_empty`).
void CompleteModels(const StoredRecords& records, const ctx::Context& c, const std::string& project,
                    const std::vector<ModelFields>& models, NodeFilter& filter, bool keep_empty);

// The warning node filter of the user's groups (the user document's "warningFilter")
// among the project's groups; *matched tells whether any group id matched.
NodeFilter WarningNodeFilter(const json::value* user_groups, const json::value* groups, bool* matched);
// The "warningfilter" groups of the project's settings document; null when none.
json::value WarningGroups(const setting::store::SettingRows& settings, const ctx::Context& c, const std::string& project);

}  // namespace permission::logic::detail
