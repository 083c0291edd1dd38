// The result stage of a record search: the records the record query found filtered by the
// realtime point-value conditions and the online condition, then paged. Whenever either
// condition is given the record query read every match, so the page is cut here and the
// count is the number of records left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/table_record/logic.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace table_record::store {
class LiveState;
}

namespace table_record::logic {

// A record's model id and asset id. Absent when its "tableInfo" is absent or null; a "tableInfo" or
// "tableData" object without a text "id" throws codes::kNoModelInResult / codes::kNoAssetInResult.
struct Identity {
  std::string model;
  json::value asset;  // as stored (null when absent)
  std::string asset_text;
};
std::optional<Identity> IdentityOf(const json::object& doc);

// Paging taken out of the query when the conditions decide.
struct Paging {
  std::optional<int64_t> limit;
  std::optional<int64_t> skip;
};

struct Conditions {
  json::object points;          // data point id -> condition
  std::optional<bool> online;
  std::optional<Paging> paging; // set when the conditions defer paging
};

// The stage's failures are its own codes: codes::kBadLiveCondition a condition that is no document,
// codes::kLiveConditionFailed an operand that is no number, codes::kOnlineUnread unreadable online
// states, codes::kBlankPagingValue paging without a limit, codes::kSkipPastTotal a skip beyond the
// records left.
Found HandleQueryResult(const ctx::Context& c, const std::string& project, const store::LiveState& live,
                        const Conditions& conditions, std::vector<json::object> records, int64_t count,
                        int64_t now_milli);

}  // namespace table_record::logic
