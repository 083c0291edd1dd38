/*
 * Turns the HTTP requests for login, captchas, tokens and the current user into calls on the logic
 * object, and writes the results back as JSON. A handler gathers what its call needs from the
 * request, such as project, client, cookie, token or body, and leaves the decisions to the logic.
 * Login, AppToken and ProjectToken repeat the issued token in a "Token" header. Where a handler
 * acts for the current user, that user is resolved from the request's token.
 */
#include "core/login/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/http/cookie.h"
#include "lib/http/headers.h"
#include "lib/http/helpers.h"
#include "lib/http/request.h"

namespace login::handler {

namespace request = router::request;

namespace {

// Captcha sets this cookie and Login reads it back to find the answer, so both must use one name.
constexpr const char* kCaptchaCookie = "sessionCaptchaId";

// Gives the body as an object or throws a 400, so handlers can look up members without checking
// the type; a body of [1] is refused.
json::object BodyObject(http::Context& c) {
  json::value body = request::Body(c);
  if (!body.is_object()) throw errors::New400Response(errors::codes::kBadRequest, "解析请求参数发生错误 - %s", "not an object");
  return std::move(body.get_object());
}

}  // namespace

// Describes the caller the same way for Login, RefreshToken and AppToken.
logic::Client ClientOf(const http::Context& c) {
  logic::Client client;
  client.address = request::ClientIP(c);
  // Forwarded headers name the client only behind a trusted proxy (TrustedProxies).
  client.remote_addr = client.address;
  client.user_agent = request::Header(c, "User-Agent");
  client.fingerprint = request::Header(c, "X-Fingerprint");
  client.access_path = request::RawRequest(c).headers.Values("X-Access-Path");
  client.request_type = auth::GetRequestType(c);
  return client;
}

void Auth::Captcha(http::Context& c) const {
  auto captcha = logic_->GenerateCaptcha(http::GetCookie(c, kCaptchaCookie).value_or(""));
  // A key is returned only when the browser needs a new one; with a valid cookie it stays empty
  // and no cookie is set.
  if (!captcha.new_key.empty()) {
    http::Cookie cookie;
    cookie.name = kCaptchaCookie;
    cookie.value = captcha.new_key;
    cookie.max_age = 300;
    cookie.path = "/";
    http::SetCookie(c, cookie);
  }
  http::ResJSON(c, 200, captcha.answer);
}

void Auth::Login(http::Context& c) const {
  const json::object body = BodyObject(c);
  // A missing cookie goes on as an empty text, which leaves it to the logic whether this login
  // needs a captcha.
  const json::object result = logic_->LogIn(request::Values(c), request::Project(c), ClientOf(c),
                                            http::GetCookie(c, kCaptchaCookie).value_or(""), body);
  request::SetHeader(c, "Token", json::TextAt(result, "token"));
  http::ResJSON(c, 200, result);
}

void Auth::RefreshToken(http::Context& c) const {
  const auto info = logic_->RefreshToken(request::Values(c), request::Project(c), http::GetToken(c), ClientOf(c));
  http::ResJSONOrdered(c, 200, info.ToJSON());
}

void Auth::AppToken(http::Context& c) const {
  const std::string project = request::Project(c);
  // The app's row from the check of key and secret is what LoginApp works on, so this call has to
  // come first.
  const entity::Row app =
      logic_->VerifyApp(request::Values(c), project, request::Query(c, "appkey"), request::Query(c, "appsecret"),
                        request::ClientIP(c));
  const json::object answer = logic_->LoginApp(request::Values(c), project, ClientOf(c), app);
  request::SetHeader(c, "Token", json::TextAt(answer, "token"));
  http::ResJSONOrdered(c, 200, answer);
}

void Auth::ProjectToken(http::Context& c) const {
  const json::object body = BodyObject(c);
  const json::object result = logic_->GetProjectTokenFromVsk(request::Values(c), request::Project(c),
                                                             request::ClientIP(c), json::TextAt(body, "portalToken"));
  request::SetHeader(c, "Token", json::TextAt(result, "token"));
  http::ResJSON(c, 200, result);
}

void Auth::Logout(http::Context& c) const {
  // The session to end is that of the request's own token; no body is read.
  logic_->Logout(request::Values(c), request::Project(c), http::GetToken(c), request::ClientIP(c));
  http::ResOK(c);
}

void Auth::Languages(http::Context& c) const {
  // Parsed first, so that the list goes out as JSON and not as one quoted string.
  http::ResJSONOrdered(c, 200, json::Parse(LanguageList()));
}

void Auth::GetCurrentUserInfo(http::Context& c) const {
  const std::string project = request::Project(c);
  // A project without users yet tells the front end so, whoever asks ("无用户数据").
  if (logic_->UserCount(request::Values(c), project) == 0) {
    // A 204 carries no body, so the handler ends here, before a caller is looked up.
    request::AnswerData(c, 204, "application/json; charset=utf-8", "");
    return;
  }
  const auth::TokenOwner owner = auth::RequestCaller(c, logic_->tokens());
  http::ResJSON(c, 200, logic_->GetCurrentUserInfo(request::Values(c), project, owner.user_id));
}

void Auth::GetModelNodeTagSum(http::Context& c) const {
  const std::string project = request::Project(c);
  // The tag counter may be absent; the route then answers 501 instead of using a null pointer.
  if (!tags_) throw errors::NewResponse(501, 501, nullptr, "%s", "数据点统计不可用");
  const record::query::logic::TagPointCount n = tags_->GetTagCountInfo(request::Values(c), project);
  // The names change on the way out: model counts become "table..." members and node counts
  // "data..." members.
  http::ResJSON(c, 200,
                json::object{{"tableDevCounts", n.model_dev_counts}, {"tableComCounts", n.model_com_counts},
                             {"dataDevCounts", n.node_dev_counts}, {"dataComCounts", n.node_com_counts}});
}

void Auth::ModifyCurrentUserInfo(http::Context& c) const {
  const json::object body = BodyObject(c);
  const std::string project = request::Project(c);
  const auth::TokenOwner owner = auth::RequestCaller(c, logic_->tokens());
  // The user to change is the token's owner; the body only brings the changes.
  http::ResJSON(c, 200, logic_->ModifyCurrentUserInfo(request::Values(c), project, owner.user_id, body));
}

void Auth::LoginDashboard(http::Context& c) const {
  http::ResJSON(c, 200, logic_->LoginDashboard(request::Values(c), request::Project(c)));
}

}  // namespace login::handler
