/*
 * Turns the two share requests into calls of the share logic: the body is decoded, the caller is
 * resolved from its token, and the answer goes back as JSON with its token repeated in a header.
 */
#include "core/login/share/handler.h"

#include "core/router/request_kit.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace login::share::handler {

namespace request = router::request;

namespace {

// The header is set before the body is sent. An answer without a text token gives an empty "Token"
// header.
void AnswerShare(http::Context& c, const json::object& answer) {
  const json::value* token = answer.if_contains("token");
  request::SetHeader(c, "Token", token && token->is_string() ? std::string(token->get_string()) : std::string());
  http::ResJSON(c, 200, answer);
}

}  // namespace

Shares::Shares(std::shared_ptr<const share::Shares> shares, std::shared_ptr<const auth::Auther> tokens)
    : shares_(std::move(shares)), tokens_(std::move(tokens)) {}

void Shares::ShareDashboardByID(http::Context& c) const {
  json::object body = request::BodyDoc(c);
  // Role ids become role documents, as the user document holds them.
  if (json::value* roles = body.if_contains("roles"); roles && roles->is_array()) {
    const auto ids = util::loose::InterfaceListToStringList(roles->get_array());
    // ["r1", "r2"] becomes [{"id": "r1"}, {"id": "r2"}]. When the conversion yields no list or an
    // empty one, the roles stay as sent.
    if (ids && !ids->empty()) {
      json::array docs;
      for (const auto& id : *ids) docs.push_back(json::object{{"id", id}});
      *roles = std::move(docs);
    }
  }
  const request::Caller caller = request::CallerOf(c, *tokens_);
  AnswerShare(c, shares_->ShareDashboardByID(request::Values(c), request::Project(c), caller.remote_addr,
                                             request::Param(c), caller.user_id, std::move(body)));
}

// Unlike the dashboard share, the body is passed on unchanged.
void Shares::ShareByID(http::Context& c) const {
  json::object body = request::BodyDoc(c);
  const request::Caller caller = request::CallerOf(c, *tokens_);
  AnswerShare(c, shares_->ShareByID(request::Values(c), request::Project(c), caller.remote_addr, request::Param(c),
                                    caller.user_id, std::move(body)));
}

}  // namespace login::share::handler
