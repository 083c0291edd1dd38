// Time-series data as the fronts and other domains (the realtime push to come) use it:
// history queries narrowed to the caller's records, latest values from the realtime
// hashes, values sent by hand and corrections of stored history.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/data_message.h"
#include "lib/json/json.h"

namespace timeseries::logic {

using entity::DataMessage;

class Tsdb {
 public:
  virtual ~Tsdb() = default;
  // The history answer {"results": [...]}; {} for a restricted caller without any
  // permission entry. The items are narrowed in place.
  // Codes: codes::kModelUnread; codes::kInfluxBuilder (codes::kTdengineBuilder on TDengine)
  // around any other failure, a refusal of the caller's input (codes::kFieldRefused,
  // codes::kNoFields, codes::kIDWithoutModel, codes::kNoPermittedRecord, codes::kBadBound to
  // codes::kTimeGroupNumber) named in it; codes::kPastCap as it is, and codes::kStoreFailed as
  // it is for a Flux query with a geographic item.
  virtual json::object FindQuery(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                 std::vector<json::object> items) const = 0;
  // The latest values of the named data points, from the realtime hashes in one pipeline.
  // Codes: codes::kPointsUnread (a record's data points), codes::kCacheFailed.
  virtual json::array FindQueryTagsRealtimeData(const ctx::Context& c, const std::string& project,
                                                const std::string& user_id, std::vector<json::object> items) const = 0;
  // Publishes the message on "data"/project/model/record for a record the caller may see.
  // Codes: codes::kNoRecordID, errors::codes::kBadRequest (an id no broker takes as a topic
  // segment, its field named).
  virtual void ManualSendData(const ctx::Context& c, const std::string& project, const std::string& user_id,
                              const DataMessage& message) const = 0;
  // Writes the corrected value into the store and logs it ("数据分析").
  // Codes: codes::kNoRecordID.
  virtual void ManualModifyData(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                                const std::string& user_id, const DataMessage& message) const = 0;
};

}  // namespace timeseries::logic
