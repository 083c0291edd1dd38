// The reads behind the users a caller may see: the model of a permitted table and the
// user ids its records hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace user::store {

// The model document, or nothing when the model does not exist.
std::optional<json::object> ReadModel(db::Client& db, const ctx::Context& c, const std::string& project,
                                      const std::string& id);
// The ids of every record of the table.
json::array ReadRecordIds(db::Client& db, const ctx::Context& c, const std::string& project,
                          const std::string& table);
// The texts the records with those ids hold under `field`, in the order read.
std::vector<std::string> ReadRecordTexts(db::Client& db, const ctx::Context& c, const std::string& project,
                                         const std::string& table, const json::array& ids,
                                         const std::string& field);

}  // namespace user::store
