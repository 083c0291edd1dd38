// The official account: the server check, follower events binding their open id to a
// user, the account's access token, QR codes, follower profiles and templates.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <pugixml.hpp>
#include <stdexcept>

#include "core/frame/ports/user_cache.h"
#include "core/messaging/answers.h"
#include "core/messaging/logic_impl.h"
#include "core/setting/reads.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"

namespace messaging::logic {

namespace {

// Second half of the Redis key: TokenCache::Key turns project "p1" and this name into
// "p1@#$access_token".
constexpr const char* kAccessToken = "access_token";
// Shared by a missing parameter, a failed digest and a signature mismatch, so the detail text
// alone tells these refusals apart.
constexpr int64_t kSignatureCode = 123456789;
// The limit is inclusive: 65536 bytes still pass, 65537 are refused.
constexpr size_t kEventBytes = 64 * 1024;
// GenerateQRCodeWithUserID writes this into the scene and ProcessEvent splits on it. The codes are
// permanent ones, so after a change the codes already handed out would no longer split.
constexpr std::string_view kSceneSeparator = "@#$";

[[noreturn]] void Undecodable(const std::string& why) {
  throw errors::New400ErrResponse(errors::ErrBadRequest.code(), json::object(), "解析微信事件失败: %s", why);
}

// Tests only for emptiness; a value's format is left to the signature comparison.
void RequireParam(const std::string& value, const char* name) {
  if (value.empty()) throw errors::New400Response(kSignatureCode, "微信发来的请求中未包含%s或其类型错误", name);
}

// Returns at least one part, even for empty text: "p1@#$alice" gives {"p1", "alice"}, "menu_click"
// gives {"menu_click"}, so callers detect a missing separator by the count.
std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (size_t at; (at = text.find(separator)) != std::string_view::npos; text.remove_prefix(at + separator.size())) {
    parts.emplace_back(text.substr(0, at));
  }
  parts.emplace_back(text);
  return parts;
}

}  // namespace

// Missing elements decode to empty strings, not errors, and an absent or empty CreateTime leaves
// create_time at its default. What an event must contain is for ProcessEvent to decide.
SubscribeEvent DecodeEvent(std::string_view body) {
  // Comes before the parse so that an oversized body never costs a document tree.
  if (body.size() > kEventBytes) Undecodable("请求体超过64KiB");
  pugi::xml_document doc;
  // Only the predefined entities are expanded; no external entity is ever loaded. The
  // document type is parsed to be refused.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) Undecodable(parsed.description());
  for (const pugi::xml_node node : doc.children()) {
    if (node.type() == pugi::node_doctype) Undecodable("不接受文档类型声明");
  }
  const pugi::xml_node xml = doc.child("xml");
  // Looking up children of a null node yields empty text, so without this test any other root
  // element would pass as an event with empty fields.
  if (!xml) Undecodable("缺少xml元素");
  SubscribeEvent e;
  e.to_user_name = xml.child_value("ToUserName");
  e.from_user_name = xml.child_value("FromUserName");
  e.msg_type = xml.child_value("MsgType");
  e.event = xml.child_value("Event");
  e.event_key = xml.child_value("EventKey");
  e.ticket = xml.child_value("Ticket");
  const std::string created = xml.child_value("CreateTime");
  if (!created.empty()) {
    // stoll throws invalid_argument when there are no digits and out_of_range beyond 64 bits; both
    // derive from logic_error.
    try {
      size_t used = 0;
      e.create_time = std::stoll(created, &used);
      // stoll stops at the first character that is no digit: "17x" yields 17 with used 1 against a
      // size of 3, and is refused here.
      if (used != created.size()) Undecodable("CreateTime不是整数");
    } catch (const std::logic_error&) {
      Undecodable("CreateTime不是整数");
    }
  }
  return e;
}

// Sorts the three texts by bytes, joins them without a separator and returns the SHA-1 as 40
// lowercase hex digits. Sorting makes the result independent of the argument order; it compares
// text, so "10" comes before "9".
std::string MakeSignature(const std::string& token, const std::string& timestamp, const std::string& nonce) {
  std::array<std::string, 3> parts = {token, timestamp, nonce};
  std::sort(parts.begin(), parts.end());
  const std::string joined = parts[0] + parts[1] + parts[2];
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1失败");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0x0A becomes "0a".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

WeChat::WeChat(Deps deps) : deps_(std::move(deps)) {}

void WeChat::CheckSignature(const std::string& timestamp, const std::string& nonce,
                            const std::string& signature) const {
  RequireParam(timestamp, "timestamp");
  RequireParam(nonce, "nonce");
  RequireParam(signature, "signature");
  std::string expected;
  try {
    expected = MakeSignature(deps_.verification_token, timestamp, nonce);
  } catch (const std::exception& e) {
    throw errors::New400Response(kSignatureCode, "生成微信加密签名失败: %s", e.what());
  }
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be compared
  // first. Its running time does not depend on where the texts differ. The expected text is
  // lowercase, so uppercase hex does not match.
  if (expected.size() != signature.size() || CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0) {
    throw errors::New400Response(kSignatureCode, "该请求不是微信发来的");
  }
}

// Returning normally means the check passed; sending echostr back is the caller's part. All four
// parameters are tested before the digest, so a missing echostr is reported even when the
// signature is wrong too.
void WeChat::ProcessSignature(const std::string& timestamp, const std::string& nonce, const std::string& signature,
                              const std::string& echostr) const {
  RequireParam(timestamp, "timestamp");
  RequireParam(nonce, "nonce");
  RequireParam(signature, "signature");
  RequireParam(echostr, "echostr");
  CheckSignature(timestamp, nonce, signature);
}

// Binds the follower's open id to the user named in the event key: "qrscene_p1@#$alice" leads to
// user alice of project p1. The key alone decides, as neither the message type nor the event name
// is consulted. The signature is not looked at here; CheckSignature is a separate call.
void WeChat::ProcessEvent(const ctx::Context& c, const SubscribeEvent& event) const {
  const std::vector<std::string> parts = Split(event.event_key, kSceneSeparator);
  // Keys from elsewhere, such as a menu click, hold no separator and end here. Parts after the
  // second are ignored.
  if (parts.size() < 2) throw errors::New400Response(120160001, "传回来的事件KEY值中不含项目名称");
  std::string project = parts[0];
  // WeChat puts this prefix on the key when the scan also makes the user a follower; an existing
  // follower's scan comes without it. The 8 is its length, and leaving it on would name a project
  // that does not exist.
  if (project.starts_with("qrscene_")) project.erase(0, 8);
  const std::string& user_id = parts[1];
    const entity::Row user = deps_.users->Get(c, project, user_id);
  // A row without an id stands for an unknown user; it is refused before anything is written.
  if (user.Text("id").empty()) throw errors::ErrNotFound;
  entity::Row set;
  set.Set("openid", event.from_user_name);
  set.Set("openName", user.Text("nickName"));
  deps_.db->UpdateByID(c, project, "user", user_id, db::Record{std::move(set), &entity::UserSchema().Table()});
  deps_.users->Get(c, project, user_id);
  // The cache is optional and may be null. The binding is already stored at this point, so a
  // failed invalidation is logged and not thrown, which would report a completed change as failed.
  if (deps_.cache) {
    try {
      deps_.cache->TriggerDelete(c, project, user_id);
    } catch (const std::exception& e) {
      logger::Warnf("微信绑定后更新用户缓存失败:%s", e.what());
    }
  }
}

// Asks the service without looking at the cache and replaces the cached token on success.
// GenerateQRCodeWithUserID relies on that to get past a token the service no longer accepts.
std::string WeChat::GetWeChatAccessTokenRequest(const ctx::Context& c, const std::string& project) const {
  const json::object block = SettingsBlock(*deps_.settings, c, project, "wechat");
  const std::string path = "/cgi-bin/token";
  const json::object answer = AnswerDoc(
      path, deps_.service->Send({"GET", path,
                                 {{"grant_type", "client_credential"},
                                  {"appid", json::TextAt(block, "appid")},
                                  {"secret", json::TextAt(block, "secret")}}}));
  // WeChat reports refusals inside a 200 answer, so a successful Send proves nothing yet. The mere
  // presence of errcode counts as a refusal.
  if (answer.contains("errcode")) {
    const json::value message = answer.contains("errmsg") ? answer.at("errmsg") : json::value("");
    throw errors::New400ErrResponse(120160001, json::object{{"errcode", answer.at("errcode")}, {"errmsg", message}},
                                    "微信接口返回错误:%s %s", ValueText(answer.at("errcode")), ValueText(message));
  }
  const json::value* token = answer.if_contains("access_token");
  if (!token || !token->is_string()) throw errors::New400Response(120160002, "access_token不存在或类型错误");
  const json::value* lifetime = answer.if_contains("expires_in");
  // Only a JSON number is accepted; the text "7200" is refused. The cast below drops fractions, so
  // 0.9 becomes 0 and the token is not cached.
  if (!lifetime || !lifetime->is_number()) throw errors::New400Response(120160003, "expires_in不存在或类型错误");
  const std::string text(token->get_string());
  const auto seconds = static_cast<int64_t>(lifetime->to_number<double>());
  // A token without a usable lifetime is used for this call only.
  if (seconds > 0) deps_.tokens->Put(project, kAccessToken, text, std::chrono::seconds(seconds));
  return text;
}

// A missing key, a failed Redis read and an empty cached text all lead to a new request. A cached
// token is returned without asking whether the service still accepts it.
std::string WeChat::GetWeChatAccessToken(const ctx::Context& c, const std::string& project) const {
  if (auto cached = deps_.tokens->Get(project, kAccessToken); cached && !cached->empty()) return *cached;
  return GetWeChatAccessTokenRequest(c, project);
}

json::object WeChat::GenerateQRCodeWithUserID(const ctx::Context& c, const std::string& project,
                                              const std::string& user_id) const {
  const std::string path = "/cgi-bin/qrcode/create";
  const std::string body = json::Marshal(json::object{
      {"action_name", "QR_LIMIT_STR_SCENE"},
      {"action_info", {{"scene", {{"scene_str", project + std::string(kSceneSeparator) + user_id}}}}}});
  // Only the token differs between the two tries; path and body stay the same.
  const auto call = [&](const std::string& token) {
    return deps_.service->Send({"POST", path, {{"access_token", token}}, body});
  };
  std::string answer;
  try {
    answer = call(GetWeChatAccessToken(c, project));
  } catch (const store::OutsideError& e) {
    // OutsideError carries the start of the failed answer, which is where the code is found. Send
    // throws only for transport errors and statuses outside 2xx, so a 40001 inside a 200 answer
    // never gets here and goes back to the caller as the answer.
    if (std::string_view(e.what()).find("40001") == std::string_view::npos) {
      throw errors::Wrap400ErrResponse(std::current_exception(), 120160004, json::object(), "获取微信二维码失败");
    }
    // Goes around the cache, which would return the refused token again. It stands outside the
    // inner try so that a failed token request keeps its own code, 120160001 to 120160003.
    const std::string fresh = GetWeChatAccessTokenRequest(c, project);
    try {
      answer = call(fresh);
    } catch (const store::OutsideError&) {
      // The current exception here is the second failure, not the first. There is no third try.
      throw errors::Wrap400ErrResponse(std::current_exception(), 120160005, json::object(),
                                       "重新获取微信令牌后获取二维码仍失败");
    }
  }
  return AnswerDoc(path, answer);
}

json::object WeChat::GetUserInfo(const ctx::Context& c, const std::string& project, const std::string& open_id) const {
  // Fetched before the try, so token errors keep their own codes and 120160006 means that the
  // profile call itself failed.
  const std::string token = GetWeChatAccessToken(c, project);
  const std::string path = "/cgi-bin/user/info";
  std::string answer;
  try {
    answer = deps_.service->Send({"POST", path, {{"lang", "zh_CN"}, {"access_token", token}, {"openid", open_id}}});
  } catch (const store::OutsideError&) {
    throw errors::Wrap400ErrResponse(std::current_exception(), 120160006, json::object(), "获取微信用户信息失败");
  }
  return AnswerDoc(path, answer);
}

// A failed call leaves as a plain OutsideError, without the wrapping and code that GetUserInfo
// adds.
json::object WeChat::GetTemplate(const ctx::Context& c, const std::string& project) const {
  const std::string token = GetWeChatAccessToken(c, project);
  const std::string path = "/cgi-bin/template/get_all_private_template";
  return AnswerDoc(path, deps_.service->Send({"POST", path, {{"access_token", token}}}));
}

}  // namespace messaging::logic
