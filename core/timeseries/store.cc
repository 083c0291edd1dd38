/*
 * Reads the realtime hashes of many assets in one batch and returns one entry per asset, in the
 * order asked for.
 */
#include "core/timeseries/store.h"

#include "lib/redis/client.h"
#include "lib/redis/reply.h"
#include "lib/redis/reply_view.h"
#include "lib/naming/store_names.h"

namespace timeseries::store {

std::vector<HashFields> Realtime::Read(const std::string& project, const std::vector<AssetKey>& assets) const {
  std::vector<HashFields> out(assets.size());
  if (assets.empty()) return out;
  std::vector<redisdb::Command> commands;
  commands.reserve(assets.size());
  for (const auto& a : assets) {
    redisdb::Command& cmd = commands.emplace_back();
    // The key's place in args, right after the command name; it has to follow if args changes.
    cmd.key_index = 1;
    cmd.args = {"HGETALL", naming::RecordState(project, a.model_id, a.record_id)};
  }
  std::vector<std::optional<std::string_view>> texts;
  std::string transport;  // a failed round trip hands the client's own "redis: ..." error per command
  redis_->VisitBatch(commands, [&](size_t i, const redisdb::ReplyView& reply) {
    // Keeps the first transport error and lets the batch finish; the throw comes after the visit,
    // not inside the callback.
    if (reply.IsError() && transport.empty() && reply.str().rfind("redis: ", 0) == 0) transport = reply.str();
    if (!redisdb::parse::OptionalStringViews(reply, &texts)) return;
    std::map<std::string, std::string> fields;
    // Names and values alternate. A pair with a missing half is skipped, and the rest are copied
    // because the map outlives the reply.
    for (size_t k = 0; k + 1 < texts.size(); k += 2) {
      if (texts[k] && texts[k + 1]) fields.emplace(std::string(*texts[k]), std::string(*texts[k + 1]));
    }
    out[i] = std::move(fields);
  });
  if (!transport.empty()) throw redisdb::Error(transport);
  return out;
}

}  // namespace timeseries::store
