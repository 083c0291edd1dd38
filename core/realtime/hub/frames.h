// The two text frames every answer to a websocket client is: the data frame
// {"code":200,"data":…} and the error frame {"code":400,"error":…,"message":…}, members
// in that order, no line end.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace realtime::hub {

// A payload without a JSON form (a NaN or infinite number): "序列化要发送的数据失败:%s".
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `ordered`: the payload's members as they stand (a record), else every object in key order.
std::string DataFrame(const json::value& data, bool ordered = false);
std::string ErrorFrame(std::string_view name, std::string_view message);

}  // namespace realtime::hub
