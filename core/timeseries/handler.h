// The HTTP side of time-series data under "/core/data": history and latest values by GET
// (the query parameter "query") and POST (the body), the send and the correction.
#pragma once

#include <memory>

#include "core/timeseries/logic.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace timeseries::handler {

class Tsdb {
 public:
  Tsdb(std::shared_ptr<const logic::Tsdb> tsdb, std::shared_ptr<const auth::Auther> tokens)
      : tsdb_(std::move(tsdb)), tokens_(std::move(tokens)) {}

  void FindQuery(http::Context& c) const;
  void FindQueryPost(http::Context& c) const;
  void FindQueryTagsRealtimeData(http::Context& c) const;
  void FindQueryTagsRealtimeDataPost(http::Context& c) const;
  void ManualSendData(http::Context& c) const;
  void ManualModifyData(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Tsdb> tsdb_;
  std::shared_ptr<const auth::Auther> tokens_;
};

// A JSON list of objects (query items); the literal null is an empty list. Anything else
// throws the decoder's failure as a plain 400.
std::vector<json::object> ItemsOf(std::string_view text);

}  // namespace timeseries::handler
