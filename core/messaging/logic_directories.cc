// The company directories: access tokens from the project's application credentials,
// cached until they expire, and the person's id by mobile number.
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/messaging/answers.h"
#include "core/messaging/logic_impl.h"
#include "core/setting/reads.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/json/fields.h"

namespace messaging::logic {

namespace {

constexpr const char* kDingTalkToken = "dingtalk_access_token";
constexpr const char* kWeChatWorkToken = "wechatee_access_token";
constexpr int64_t kDingTalkDefaultLifetime = 7200;  // seconds, when the answer says 0

// A token the peer gave without a usable lifetime is used for this call only: cached
// without one it would outlive its end.
void CacheToken(const store::TokenCache& tokens, const std::string& project, const char* name,
                const std::string& token, int64_t seconds) {
  if (seconds > 0) tokens.Put(project, name, token, std::chrono::seconds(seconds));
}

// Takes the cached token, else fetches one; a failed fetch is 400/120190019.
template <class Fetch>
std::string TokenOr(const store::TokenCache& tokens, const std::string& project, const char* name, Fetch fetch) {
  // An empty cached text counts as no token. The cache read stands outside the try, so an error
  // from it is not reported as 120190019.
  if (auto cached = tokens.Get(project, name); cached && !cached->empty()) return *cached;
  try {
    // Everything the fetch does is covered by the wrap: the settings read, the request, the
    // decoding and the cache write.
    return fetch();
  } catch (const std::exception&) {
    throw errors::Wrap400ErrResponse(std::current_exception(), 120190019, json::object(), "获取access_token失败");
  }
}

}  // namespace

json::object SettingsBlock(const setting::store::SettingRows& settings, const ctx::Context& c,
                           const std::string& project, const std::string& block) {
  // Only the first row counts. A block that is missing or not an object gives an empty object
  // instead of an error, so each caller has to cope with absent credentials.
  const std::vector<json::object> rows = settings.Query(c, project);
  if (rows.empty()) return {};
  const json::value* v = rows.front().if_contains(block);
  return v && v->is_object() ? v->get_object() : json::object();
}

Directories::Directories(Services services, std::shared_ptr<const setting::store::SettingRows> settings,
                         store::TokenCache tokens)
    : services_(std::move(services)), settings_(std::move(settings)), tokens_(std::move(tokens)) {}

std::string Directories::GetDingTalkAccessTokenRequest(const ctx::Context& c, const std::string& project) const {
  const json::object block = SettingsBlock(*settings_, c, project, "dingtalk");
  const std::string path = "/gettoken";
  const json::object answer = AnswerDoc(
      path, services_.dingtalk->Send({"GET", path,
                                      {{"appkey", json::TextAt(block, "appKey")},
                                       {"appsecret", json::TextAt(block, "appSecret")}}}));
  // All fields are read before "errcode" is judged, so a field of the wrong kind is reported as a
  // decoding error even when the peer also refused the request.
  const std::string token = TextField(path, answer, "access_token");
  const double lifetime = NumberField(path, answer, "expires_in");
  const std::string message = TextField(path, answer, "errmsg");
  // Judged before the token, because a refusal usually carries none: with 40089 the caller sees
  // "invalid appkey" and not the complaint about a missing access_token.
  if (NumberField(path, answer, "errcode") != 0) throw std::runtime_error(message);
  if (token.empty()) throw std::runtime_error("access_token不存在或类型错误");
  // An absent or null "expires_in" also reads as 0 and becomes 7200, while 60 stays 60. A fraction
  // such as 0.5 is cut to 0 after the test for 0, so that token is returned but not cached, as is
  // one with a negative lifetime.
  const int64_t seconds = lifetime == 0 ? kDingTalkDefaultLifetime : static_cast<int64_t>(lifetime);
  CacheToken(tokens_, project, kDingTalkToken, token, seconds);
  return token;
}

std::string Directories::GetWeChatEEAccessTokenRequest(const ctx::Context& c, const std::string& project) const {
  const json::object block = SettingsBlock(*settings_, c, project, "wechatEE");
  const std::string path = "/cgi-bin/gettoken";
  const json::object answer = AnswerDoc(
      path, services_.wechat_work->Send(
                {"GET", path, {{"corpid", json::TextAt(block, "corpid")}, {"corpsecret", json::TextAt(block, "secret")}}}));
  // Only a number with a nonzero whole part is a refusal; an absent "errcode" or one of another
  // kind falls through to the token checks. With 40013 and "bad corp" the text becomes
  // "错误代码:40013,错误消息:bad corp".
  if (const json::value* code = answer.if_contains("errcode");
      code && code->is_number() && std::trunc(code->to_number<double>()) != 0) {
    const json::value* message = answer.if_contains("errmsg");
    throw std::runtime_error(format::Sprintf("错误代码:%s,错误消息:%s", ValueText(*code),
                                             message ? ValueText(*message) : std::string("<nil>")));
  }
  const json::value* token = answer.if_contains("access_token");
  if (!token || !token->is_string()) throw std::runtime_error("access_token不存在或类型错误");
  const json::value* lifetime = answer.if_contains("expires_in");
  // Unlike DingTalk, no default lifetime applies: an absent one is an error. A lifetime of 0 is
  // accepted, and CacheToken then skips storing the token.
  if (!lifetime || !lifetime->is_number()) throw std::runtime_error("expires_in不存在或类型错误");
  const std::string text(token->get_string());
  CacheToken(tokens_, project, kWeChatWorkToken, text, static_cast<int64_t>(lifetime->to_number<double>()));
  return text;
}

std::string Directories::GetDingTalkAccessToken(const ctx::Context& c, const std::string& project) const {
  // TokenOr only reads the cache; the request method writes it. Calling the request method
  // directly therefore skips a cached token and replaces it with the new one.
  return TokenOr(tokens_, project, kDingTalkToken, [&] { return GetDingTalkAccessTokenRequest(c, project); });
}

std::string Directories::GetWeChatEEAccessToken(const ctx::Context& c, const std::string& project) const {
  return TokenOr(tokens_, project, kWeChatWorkToken, [&] { return GetWeChatEEAccessTokenRequest(c, project); });
}

std::string Directories::DingTalkUserID(const ctx::Context& c, const std::string& project,
                                        const std::string& mobile) const {
  // A token failure leaves here as 400/120190019, while failures further down are plain runtime
  // errors, so a caller can tell the two stages apart.
  const std::string token = GetDingTalkAccessToken(c, project);
  const std::string path = "/user/get_by_mobile";
  const json::object answer =
      AnswerDoc(path, services_.dingtalk->Send({"GET", path, {{"access_token", token}, {"mobile", mobile}}}));
  const std::string user_id = TextField(path, answer, "userid");
  // The value is dropped, but the call still matters: a "contactType" that is present, not null
  // and not a number fails the lookup.
  NumberField(path, answer, "contactType");
  const std::string message = TextField(path, answer, "errmsg");
  if (NumberField(path, answer, "errcode") != 0) throw std::runtime_error(message);
  // With "errcode" 0 and no "userid" this is empty text, not an error, so callers must be ready
  // for it.
  return user_id;
}

std::string Directories::WeChatWorkUserID(const ctx::Context& c, const std::string& project,
                                          const std::string& mobile) const {
  // Same two stages as the DingTalk lookup, with its own cached token, so one directory's token
  // never serves the other.
  const std::string token = GetWeChatEEAccessToken(c, project);
  const std::string path = "/cgi-bin/user/getuserid";
  const json::object answer = AnswerDoc(
      path, services_.wechat_work->Send(
                {"POST", path, {{"access_token", token}}, json::Marshal(json::object{{"mobile", mobile}})}));
  // The kinds of "userid" and "errmsg" are checked before "errcode", so a malformed answer is a
  // decoding error whatever its code says.
  const std::string user_id = TextField(path, answer, "userid");
  const std::string message = TextField(path, answer, "errmsg");
  if (NumberField(path, answer, "errcode") != 0) throw std::runtime_error(message);
  return user_id;
}

}  // namespace messaging::logic
