/*
 * Turns HTTP requests into record logic calls and writes the answers. InputOf gathers project,
 * caller, address, model and body for both handlers; each then settles the record id in its own
 * way. Failures leave as thrown errors.
 */
#include "core/record/write/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"

namespace record::write::handler {


TableData::TableData(std::shared_ptr<const logic::Records> records, std::shared_ptr<const auth::Auther> tokens)
    : records_(std::move(records)), tokens_(std::move(tokens)) {}

logic::InputParam TableData::InputOf(http::Context& c) const {
  logic::InputParam in;
  in.project = http::GetProjectID(c);
  in.user_id = auth::RequestCaller(c, *tokens_).user_id;
  in.remote_addr = c.ClientIP();
  in.request_type = auth::GetRequestType(c);
  in.table_id = c.Param("table");
  json::value body = http::ParseJSON(c);
  // The document must be a JSON object; a list or a bare value is answered with 400.
  if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  in.doc = std::move(body.get_object());
  return in;
}

void TableData::Create(http::Context& c) const {
  logic::InputParam in = InputOf(c);
  // Only a missing key gets a new id; an "id" of null is passed on as sent.
  if (!in.doc.contains("id")) in.doc["id"] = crypto::NewObjectID();
  http::ResJSON(c, 200, records_->Create(c.Values(), in));
}

void TableData::Patch(http::Context& c) const {
  std::string target = c.Param("id");
  if (target == "/many" || target.starts_with("/change/")) {
    throw errors::NewResponse(404, 100030003, json::object(), "未找到请求路由");
  }
  // The route's value may start with a slash: "/r1" names record "r1".
  if (target.starts_with("/")) target.erase(0, 1);
  logic::InputParam in = InputOf(c);
  in.id = std::move(target);
  records_->Update(c.Values(), in);
  http::ResOK(c);
}

}  // namespace record::write::handler
