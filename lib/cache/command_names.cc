/*
 * Looks up cached display names in Redis and composes a command's id and title from its text
 * fields. FormatCommand gets names through a callback, so it needs no Redis itself.
 */
#include "lib/cache/command_names.h"

#include <optional>

#include "lib/redis/client.h"

namespace cache {

namespace {

std::optional<std::string> TextAt(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

}  // namespace

std::string CachedName(redisdb::Client* redis, const std::string& id) {
  if (redis == nullptr) return "";
  // A failed read or broken JSON ends as an empty name, which FormatCommand leaves out of the
  // title.
  try {
    auto text = redis->Get(id + "_Cache");
    if (!text) return "";
    json::value v = json::Parse(*text);
    if (!v.is_object()) return "";
    return TextAt(v.get_object(), "name").value_or("");
  } catch (const std::exception&) {
    return "";
  }
}

// With name "on", tableId "t1", tableDataId "a1" and type "w", the id is "on-t1-a1-w". If t1 is
// named "Pump" and a1 has no name, the title is "Pump-w-on".
json::object FormatCommand(json::object command, const std::function<std::string(const std::string&)>& name_of) {
  const auto name = TextAt(command, "name");
  const auto table = TextAt(command, "tableId");
  const auto asset = TextAt(command, "tableDataId");
  const auto type = TextAt(command, "type");
  std::string id = name.value_or("");
  // Only absent or non-text parts are skipped; an empty text still adds its "-".
  for (const auto* part : {&table, &asset, &type}) {
    if (*part) id += "-" + **part;
  }
  std::string title;
  for (const std::string& piece :
       {table ? name_of(*table) : std::string(), asset ? name_of(*asset) : std::string(), type.value_or(""),
        name.value_or("")}) {
    if (piece.empty()) continue;
    if (!title.empty()) title += "-";
    title += piece;
  }
  command["id"] = std::move(id);
  command["title"] = std::move(title);
  return command;
}

}  // namespace cache
