/*
 * Turns each time-series HTTP request into one call on the logic object and answers with JSON and
 * status 200. The GET handlers read query items from the parameter "query", the POST handlers for
 * the same queries from the body, and both forms end in the same logic call. Each handler reads
 * the project, then the input, then the caller's id, so when several are bad the earliest read
 * decides the refusal. Failures leave as exceptions.
 */
#include "core/timeseries/handler.h"

#include "core/router/request_kit.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"

namespace timeseries::handler {

namespace request = router::request;

namespace {

// Both shape failures leave as std::invalid_argument with the same text; ItemsOf and BodyItems
// each translate them in their own way.
std::vector<json::object> ItemsOfValue(const json::value& v) {
  std::vector<json::object> items;
  if (v.is_null()) return items;
  if (!v.is_array()) throw std::invalid_argument("查询条件应为对象的列表");
  for (const auto& e : v.get_array()) {
    // One element of another type refuses the whole list, so no partly read query goes further.
    if (!e.is_object()) throw std::invalid_argument("查询条件应为对象的列表");
    items.push_back(e.get_object());
  }
  return items;
}

std::vector<json::object> BodyItems(http::Context& c) {
  // Read outside the try, so a failure of Body itself passes through unchanged.
  json::value body = request::Body(c);
  try {
    return ItemsOfValue(body);
  } catch (const std::invalid_argument&) {
    request::DocOf(json::value());  // the body-shape refusal
    // Reached if DocOf returns: the original exception then goes on, and no path ends without a
    // value.
    throw;
  }
}

logic::DataMessage MessageOf(http::Context& c) {
  json::object body = request::BodyDoc(c);
  // Only std::invalid_argument from the decoding becomes this 400, with its text as the detail;
  // other exceptions keep their type.
  try {
    return logic::DataMessage::FromJson(body);
  } catch (const std::invalid_argument& e) {
    throw errors::NewResponse(400, errors::codes::kBadRequest, nullptr, "解析请求参数发生错误 - %s", e.what());
  }
}

}  // namespace

std::vector<json::object> ItemsOf(std::string_view text) {
  // Parse errors and shape errors both end up in the catch below, which is why it takes any
  // exception.
  try {
    return ItemsOfValue(json::Parse(text));
  } catch (...) {
    throw errors::AsResponseError(std::current_exception());
  }
}

void Tsdb::FindQuery(http::Context& c) const {
  const std::string project = request::Project(c);
  auto items = ItemsOf(request::Query(c, "query"));
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, tsdb_->FindQuery(request::Values(c), project, user, std::move(items)));
}

void Tsdb::FindQueryPost(http::Context& c) const {
  const std::string project = request::Project(c);
  auto items = BodyItems(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, tsdb_->FindQuery(request::Values(c), project, user, std::move(items)));
}

void Tsdb::FindQueryTagsRealtimeData(http::Context& c) const {
  const std::string project = request::Project(c);
  auto items = ItemsOf(request::Query(c, "query"));
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, tsdb_->FindQueryTagsRealtimeData(request::Values(c), project, user, std::move(items)));
}

void Tsdb::FindQueryTagsRealtimeDataPost(http::Context& c) const {
  const std::string project = request::Project(c);
  auto items = BodyItems(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, tsdb_->FindQueryTagsRealtimeData(request::Values(c), project, user, std::move(items)));
}

void Tsdb::ManualSendData(http::Context& c) const {
  const std::string project = request::Project(c);
  const logic::DataMessage message = MessageOf(c);
  const std::string user = request::CallerId(c, *tokens_);
  // Runs before the answer is written: if it throws, the success text is not sent.
  tsdb_->ManualSendData(request::Values(c), project, user, message);
  http::ResJSON(c, 200, "存储数据点成功");
}

void Tsdb::ManualModifyData(http::Context& c) const {
  const std::string project = request::Project(c);
  const logic::DataMessage message = MessageOf(c);
  const std::string user = request::CallerId(c, *tokens_);
  // The address logged is the frame's: a forwarding header counts only from a trusted proxy.
  tsdb_->ManualModifyData(request::Values(c), project, request::ClientIP(c), user, message);
  http::ResJSON(c, 200, "修改数据点成功");
}

}  // namespace timeseries::handler
