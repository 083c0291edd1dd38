// The token authority: issues and checks the signed access tokens (HMAC JWTs in compact
// form) that every caller presents, and revokes them through a blacklist shared by all
// instances.
//
//   auto auth = auth::NewAuth(redis, settings.jwt_auth);           // factory.h; throws on an unusable key
//   auto info = auth->GenerateToken({"project"}, "p1", "user1");
//   auto who = auth->ParseUserID(info.GetAccessToken());           // throws ResponseError 401
//
// Claims are written in the fixed order "exp", "iat", "nbf", "sub", "projectId", "custom"
// (the zero standard claims left out), then "jti": the issue time in Unix milliseconds and
// random bytes ("1700000000123-9f86d081884c7d65"), so no two tokens are the same text and a
// token is never one that a logout revoked. Peers read the claims by name and ignore it.
// The header is {"alg", "typ"}. A token is checked at the current Unix second without
// leeway; any HMAC algorithm its header names is accepted.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/auth/jws.h"
#include "lib/errors/response_error.h"
#include "lib/util/time_value.h"

namespace redisdb {
class Client;
}

namespace auth {

class SessionMarks;
struct VerifiedClaims;
class VerifiedTokens;

// Token types: the service's own tokens and those of the tenant and project service,
// which the token checks exchange for project tokens.
inline constexpr std::string_view kProjectToken = "project";
inline constexpr std::string_view kTenantToken = "vsk";

// The custom claim {"tokenType": ...}.
struct Custom {
  std::string token_type;
};

// What a verified token names.
struct TokenOwner {
  Custom custom;
  std::string project_id;
  std::string user_id;
  // When the token was issued, in Unix milliseconds: from "jti" for the service's own
  // tokens, else the start of the "iat" second (0 without one).
  int64_t issued_ms = 0;
};

// An issued token.
class TokenInfo {
 public:
  TokenInfo(std::string access_token, std::string token_type, int64_t expires_at)
      : access_token_(std::move(access_token)), token_type_(std::move(token_type)), expires_at_(expires_at) {}

  // {"access_token", "token_type", "expires_at"}.
  std::string EncodeToJSON() const;
  const std::string& GetAccessToken() const { return access_token_; }
  int64_t GetExpiresAt() const { return expires_at_; }  // Unix seconds
  const std::string& GetTokenType() const { return token_type_; }
  // The "Authorization" text: token type, a blank, the token.
  std::string AuthorizationValue() const { return token_type_ + " " + access_token_; }

 private:
  std::string access_token_, token_type_;
  int64_t expires_at_;
};

// The blacklist. Failures throw.
class Storer {
 public:
  virtual ~Storer() = default;
  virtual bool Check(std::string_view token) = 0;
  virtual void Set(const std::string& token, std::chrono::milliseconds lifetime) = 0;
};

// 401 100010002 "无效令牌或者签名方法": empty, blacklisted or refused-algorithm tokens.
extern const errors::ResponseError ErrInvalidToken;

struct Options {
  jws::Algorithm signing_method = jws::Algorithm::kHS512;
  std::string signing_key;
  int64_t expired = 7200;  // seconds
  std::string token_type = "Bearer";
  util::timex::Clock clock = util::timex::SystemNow;
};

class Auther {
 public:
  virtual ~Auther() = default;
  // Blacklists a valid token until it expires; a token that does not verify throws the
  // check's 100010001 error and writes nothing.
  virtual void DestroyToken(std::string_view token) const = 0;
  // Throws 100010004 when the token cannot be issued: a "project" token whose subject is its
  // own project id is issued only in "default", since the request gate raises such tokens
  // to the root user.
  virtual TokenInfo GenerateToken(const Custom& custom, std::string_view project_id,
                                  std::string_view user_id) const = 0;
  // Throws 100010002 for an empty or blacklisted token or a project token issued before its
  // user's sessions ended (SessionMarks), 100010001 for one that does not verify (form,
  // algorithm, signature, times), 100010003 when the blacklist or the marks cannot be read.
  virtual TokenOwner ParseUserID(std::string_view token) const = 0;
  // Whether the token verifies by its text alone (form, algorithm, signature, times),
  // without the blacklist or the users' marks: cheap enough for the moment a request's
  // head has arrived, and never an answer to who may do what.
  virtual bool Verifies(std::string_view token) const = 0;
};

class JWTAuth : public Auther {
 public:
  // `store` may be null: tokens are then checked without a blacklist; `sessions` may be
  // null: then without the users' marks.
  JWTAuth(std::shared_ptr<Storer> store, Options options, std::shared_ptr<const SessionMarks> sessions = nullptr);

  void DestroyToken(std::string_view token) const override;
  TokenInfo GenerateToken(const Custom& custom, std::string_view project_id,
                          std::string_view user_id) const override;
  TokenOwner ParseUserID(std::string_view token) const override;
  bool Verifies(std::string_view token) const override;

  const Options& options() const { return opts_; }

 private:
  VerifiedClaims Verify(std::string_view token) const;
  VerifiedClaims ReadClaims(std::string_view token) const;
  void CheckSession(const TokenOwner& owner) const;
  int64_t NowSecond() const;

  Options opts_;
  std::shared_ptr<Storer> store_;
  std::shared_ptr<const SessionMarks> sessions_;
  std::shared_ptr<VerifiedTokens> verified_;  // the signature and claims of tokens seen before
};

// The blacklist in Redis: key prefix + token, value "1", living as long as the token. A
// write also publishes "<end in Unix ms> <token>" (end 0: none) on the revocation channel,
// prefix + "token-revocations", which every instance's RevocationSet hears.
class RedisStore : public Storer {
 public:
  RedisStore(std::shared_ptr<redisdb::Client> client, std::string prefix, util::timex::Clock clock = util::timex::SystemNow)
      : client_(std::move(client)), prefix_(std::move(prefix)), clock_(std::move(clock)) {}

  bool Check(std::string_view token) override;
  void Set(const std::string& token, std::chrono::milliseconds lifetime) override;
  bool Delete(const std::string& token);

  const std::shared_ptr<redisdb::Client>& client() const { return client_; }
  const std::string& prefix() const { return prefix_; }
  std::string Channel() const { return prefix_ + "token-revocations"; }

 private:
  std::shared_ptr<redisdb::Client> client_;
  std::string prefix_;
  util::timex::Clock clock_;
};

// "HS256" and "HS384" exactly; anything else signs with HS512.
jws::Algorithm SigningMethodOf(std::string_view setting);

}  // namespace auth
