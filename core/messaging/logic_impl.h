// The messaging accounts of a project: the company directories' lookups by phone, the
// SMS service's template list and the official account (server check, follower events,
// QR codes, templates). Credentials come from the project's settings document; access
// tokens are cached per project in Redis (store/token_cache.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <cstdint>

#include "core/messaging/logic.h"
#include "core/messaging/store/outside.h"
#include "core/messaging/store/token_cache.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace setting::store {
class SettingRows;
}
namespace db {
class Client;
}
namespace user::store {
class Reads;
}
namespace frame::ports {
class UserCache;
}  // namespace frame::ports

namespace messaging::logic {

// The outside services, each at its base address.
struct Services {
  std::shared_ptr<const store::Outside> wechat, wechat_work, dingtalk, sms;
};

// The block of the project's first settings row ({} without a row or block); a failed
// read throws.
json::object SettingsBlock(const setting::store::SettingRows& settings, const ctx::Context& c,
                           const std::string& project, const std::string& block);

// The company directories (DingTalk and WeChat Work) with their access tokens.
class Directories : public frame::ports::PhoneLookups {
 public:
  Directories(Services services, std::shared_ptr<const setting::store::SettingRows> settings, store::TokenCache tokens);

  std::string DingTalkUserID(const ctx::Context& c, const std::string& project,
                             const std::string& mobile) const override;
  std::string WeChatWorkUserID(const ctx::Context& c, const std::string& project,
                               const std::string& mobile) const override;

  // The cached token, else a fetched one; a failed fetch is 400/120190019 around its cause.
  std::string GetDingTalkAccessToken(const ctx::Context& c, const std::string& project) const;
  std::string GetWeChatEEAccessToken(const ctx::Context& c, const std::string& project) const;
  // Fetch and cache a new token; failures are plain errors with the peer's message.
  std::string GetDingTalkAccessTokenRequest(const ctx::Context& c, const std::string& project) const;
  std::string GetWeChatEEAccessTokenRequest(const ctx::Context& c, const std::string& project) const;

 private:
  Services services_;
  std::shared_ptr<const setting::store::SettingRows> settings_;
  store::TokenCache tokens_;
};

// The SMS service's template list, signed with the account's access key.
class Sms {
 public:
  Sms(std::shared_ptr<const store::Outside> service, std::shared_ptr<const setting::store::SettingRows> settings);

  // The service's answer to the first page of 50 templates; any failure is 400/120120001.
  json::object GetTemplate(const ctx::Context& c, const std::string& project) const;

 private:
  std::shared_ptr<const store::Outside> service_;
  std::shared_ptr<const setting::store::SettingRows> settings_;
};

// The service's published request signature: the parameters sorted by name, escaped and
// joined, signed with HMAC-SHA1 under the secret and "&", Base64.
std::string SignRequest(const std::string& method, const store::Params& sorted, const std::string& secret);

// A follower event as the official account's server posts it.
struct SubscribeEvent {
  std::string to_user_name, from_user_name, msg_type, event, event_key, ticket;
  int64_t create_time = 0;
};

// The XML body of an event: at most 64 KiB, no document type declaration, root "xml";
// anything else is 400 (a decoding error).
SubscribeEvent DecodeEvent(std::string_view body);

// The server signature: the token, timestamp and nonce sorted, joined, SHA-1 in hex.
std::string MakeSignature(const std::string& token, const std::string& timestamp, const std::string& nonce);

// The project's official account.
class WeChat {
 public:
  struct Deps {
    std::shared_ptr<const store::Outside> service;
    std::shared_ptr<const setting::store::SettingRows> settings;
    std::shared_ptr<store::TokenCache> tokens;
    std::shared_ptr<db::Client> db;
    std::shared_ptr<const user::store::Reads> users;
    std::shared_ptr<frame::ports::UserCache> cache;  // may be null
    std::string verification_token;                 // a secret
  };
  explicit WeChat(Deps deps);

  // The server check of GET "/core/wechat": 400/123456789 for a missing parameter or a
  // signature that is not the account server's.
  void ProcessSignature(const std::string& timestamp, const std::string& nonce, const std::string& signature,
                        const std::string& echostr) const;
  // The same check of an event's query, without "echostr".
  void CheckSignature(const std::string& timestamp, const std::string& nonce, const std::string& signature) const;
  // Binds the follower's open id to the user its QR scene names.
  void ProcessEvent(const ctx::Context& c, const SubscribeEvent& event) const;

  std::string GetWeChatAccessToken(const ctx::Context& c, const std::string& project) const;
  std::string GetWeChatAccessTokenRequest(const ctx::Context& c, const std::string& project) const;
  // The permanent QR code whose scene is the project and the user.
  json::object GenerateQRCodeWithUserID(const ctx::Context& c, const std::string& project,
                                        const std::string& user_id) const;
  json::object GetUserInfo(const ctx::Context& c, const std::string& project, const std::string& open_id) const;
  json::object GetTemplate(const ctx::Context& c, const std::string& project) const;

 private:
  Deps deps_;
};

}  // namespace messaging::logic
