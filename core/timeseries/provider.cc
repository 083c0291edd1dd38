/*
 * Answers the gRPC reads of time-series data. Each method parses the request's bytes into query
 * items, resolves the caller from the token and passes the caller's project and user id to the
 * logic with the items. Parsing comes first, so malformed input is refused before the token is
 * looked at.
 */
#include "core/timeseries/provider.h"

#include "api/api.pb.h"
#include "core/kit/provider.h"
#include "lib/format/sprintf.h"

namespace timeseries::provider {

using kit::provider::Reply;
using kit::provider::TokenCaller;

namespace {

// Takes a JSON array of objects: [] gives an empty list, while one element of another kind, as in
// [{}, 1], refuses the whole request.
std::vector<json::object> Items(const std::string& bytes) {
  json::value v = json::Parse(bytes);
  if (!v.is_array()) throw std::invalid_argument("查询条件应为对象的列表");
  std::vector<json::object> items;
  for (const auto& e : v.get_array()) {
    if (!e.is_object()) throw std::invalid_argument("查询条件应为对象的列表");
    items.push_back(e.get_object());
  }
  return items;
}

}  // namespace

void DataProvider::GetQuery(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  std::vector<json::object> items;
  // An empty query goes on as an empty list; the two methods below parse their bytes even when
  // empty.
  if (!request.query().empty()) {
    try {
      items = Items(request.query());
    } catch (const std::exception& e) {
      throw std::invalid_argument(format::Sprintf("unmarshal query err,%s", e.what()));
    }
  }
  const auto called = TokenCaller(c, *tokens_);
  Reply(reply, tsdb_->FindQuery(c, called.project, called.user_id, std::move(items)));
}

void DataProvider::PostQuery(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  auto items = Items(request.data());
  const auto called = TokenCaller(c, *tokens_);
  Reply(reply, tsdb_->FindQuery(c, called.project, called.user_id, std::move(items)));
}

void DataProvider::PostLatest(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  auto items = Items(request.data());
  const auto called = TokenCaller(c, *tokens_);
  Reply(reply, tsdb_->FindQueryTagsRealtimeData(c, called.project, called.user_id, std::move(items)));
}

}  // namespace timeseries::provider
