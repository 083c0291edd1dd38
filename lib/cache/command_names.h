// The id and display title of a device command, from its name, model, asset and type; the
// model's and the asset's display names are the "%s_Cache" entries other services write.
#pragma once

#include <functional>
#include <string>

#include "lib/json/json.h"

namespace redisdb {
class Client;
}

namespace cache {

// The display name cached for a model or asset id ("<id>_Cache", a document with "name");
// empty when the entry is missing, unreadable or has no text name.
std::string CachedName(redisdb::Client* redis, const std::string& id);

// "id": the name, then "-" and each of "tableId", "tableDataId" and "type" that is a text;
// "title": the non-empty among the model's name, the asset's name, the type and the name,
// joined with "-".
json::object FormatCommand(json::object command, const std::function<std::string(const std::string&)>& name_of);

}  // namespace cache
