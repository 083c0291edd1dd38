/*
 * Issues signed access tokens, checks them, revokes them, and builds the authority from its
 * settings. A check goes from the token's own text outwards: signature and claims (or the cache of
 * texts verified before), then the times against the clock, then the blacklist, and last the
 * user's session mark. Only what the text alone decides is cached, so time and revocation are
 * judged anew on every check. Failures below turn into 401 response errors whose code tells which
 * stage refused. Revoking first verifies the token, then writes an entry that lasts as long as the
 * token could still be accepted.
 */
#include "lib/auth/token_authority.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <limits>
#include <stdexcept>

#include "lib/auth/factory.h"
#include "lib/auth/mirror_feed.h"
#include "lib/auth/revocation_set.h"
#include "lib/auth/session_mark_mirror.h"
#include "lib/auth/session_marks.h"
#include "lib/auth/verified_tokens.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/codes.h"
#include "lib/format/sprintf.h"
#include "lib/redis/client.h"

namespace auth {

// The message also goes to jws::Verify as its text for a refused algorithm, so that case reads
// like this error but carries the unverified code.
const errors::ResponseError ErrInvalidToken =
    errors::NewResponse(401, errors::codes::kTokenInvalid, nullptr, "无效令牌或者签名方法");

namespace {

// Seconds. Takes the place of a setting of 0, and equals the default of Options::expired.
constexpr int64_t kDefaultExpired = 7200;

// The description is passed as an argument, not as the format, so a percent sign in it stays plain
// text.
errors::ResponseError Unverified(std::string_view description) {
  return errors::NewResponse(401, errors::codes::kTokenUnverified, nullptr, "%s", description);
}

// The blacklist or the marks could not be read: the store's text is the cause, which only
// the log shows.
errors::ResponseError StoreFailed() {
  // Call this only inside a catch block: elsewhere std::current_exception() is null and the cause
  // would be lost.
  return errors::WrapResponse(std::current_exception(), 401, errors::codes::kTokenStateUnread, nullptr, "store错误");
}

errors::ResponseError IssueFailed(std::string_view description) {
  return errors::NewResponse(401, errors::codes::kTokenNotIssued, nullptr, "%s", description);
}

// A numeric claim as a Unix second; 0 when absent. Fractions are cut off.
int64_t SecondsClaim(const json::object& payload, std::string_view key) {
  const auto* v = payload.if_contains(key);
  if (v == nullptr || v->is_null()) return 0;
  if (v->is_int64()) return v->as_int64();
  // A larger value would turn negative in the cast, so it falls through to the throw below.
  if (v->is_uint64() && v->as_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v->as_uint64());
  }
  // Converting a double outside the int64 range (about 9.22e18) is undefined, hence the bound.
  // 1700000000.9 becomes 1700000000.
  if (v->is_double() && std::isfinite(v->as_double()) && std::fabs(v->as_double()) < 9.2e18) {
    return static_cast<int64_t>(v->as_double());
  }
  throw jws::Error(format::Sprintf("token claim %q is not a time", key));
}

// Absent and null both read as empty text. Any other type throws jws::Error, which Verify turns
// into the unverified answer.
std::string TextClaim(const json::object& object, std::string_view key) {
  const auto* v = object.if_contains(key);
  if (v == nullptr || v->is_null()) return "";
  if (!v->is_string()) throw jws::Error(format::Sprintf("token claim %q is not a text", key));
  return std::string(v->as_string());
}

// The issue time a "jti" of the service's form carries, when it lies in the "iat" second.
std::optional<int64_t> IssuedMsOf(std::string_view jti, int64_t iat) {
  const size_t dash = jti.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  int64_t ms = 0;
  const auto [end, ec] = std::from_chars(jti.data(), jti.data() + dash, ms);
  // The digits must fill everything before the dash: "17x-ab" stops early and is no issue time,
  // and a number too large for int64 sets ec.
  if (ec != std::errc() || end != jti.data() + dash) return std::nullopt;
  // Another issuer's "jti" may also begin with digits and a dash, so the number counts only if it
  // agrees with "iat": 1700000000300 / 1000 is 1700000000 and fits that second, while 12345678
  // gives 12345 and does not.
  if (ms / 1000 != iat) return std::nullopt;
  return ms;
}

}  // namespace

// The order of the assignments is the order of the keys in the text.
std::string TokenInfo::EncodeToJSON() const {
  json::object o;
  o["access_token"] = access_token_;
  o["token_type"] = token_type_;
  o["expires_at"] = expires_at_;
  return json::MarshalOrdered(o);
}

// The cache is made here and not passed in, because an entry vouches for a signature under this
// authority's key.
JWTAuth::JWTAuth(std::shared_ptr<Storer> store, Options options, std::shared_ptr<const SessionMarks> sessions)
    : opts_(std::move(options)),
      store_(std::move(store)),
      sessions_(std::move(sessions)),
      verified_(std::make_shared<VerifiedTokens>()) {}

int64_t JWTAuth::NowSecond() const {
  return std::chrono::floor<std::chrono::seconds>(opts_.clock()).time_since_epoch().count();
}

TokenInfo JWTAuth::GenerateToken(const Custom& custom, std::string_view project_id,
                                 std::string_view user_id) const {
  if (custom.token_type == kProjectToken && user_id == project_id && project_id != "default") {
    throw IssueFailed("项目令牌的用户不能是项目本身");
  }
  // The clock is read once for both units. Two reads could fall on either side of a second, and
  // then IssuedMsOf would find that "jti" and "iat" disagree and ignore the milliseconds.
  const auto instant = opts_.clock();
  const int64_t now = std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
  const int64_t now_ms = std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
  const int64_t exp = now + opts_.expired;
  json::object claims;
  if (exp != 0) claims["exp"] = exp;
  if (now != 0) {
    claims["iat"] = now;
    claims["nbf"] = now;
  }
  if (!user_id.empty()) claims["sub"] = user_id;
  claims["projectId"] = project_id;
  claims["custom"] = json::object{{"tokenType", custom.token_type}};
  // The eight random bytes, 16 hex digits, keep apart two tokens issued to one owner within the
  // same millisecond.
  claims["jti"] = std::to_string(now_ms) + "-" + crypto::RandomHex(8);
  std::string token;
  try {
    token = jws::Sign(opts_.signing_method, opts_.signing_key, json::MarshalOrdered(claims));
  } catch (const std::exception& e) {
    throw IssueFailed(e.what());
  }
  return TokenInfo(std::move(token), opts_.token_type, exp);
}

// The signature and the claims, from the cache when the same text verified before.
VerifiedClaims JWTAuth::ReadClaims(std::string_view token) const {
  // A hit skips only the signature and the parsing. The times are not looked at here, so callers
  // must go through Verify.
  if (auto cached = verified_->Find(token)) return std::move(*cached);
  // No signing method is passed, so a token signed with HS256 also passes where this authority
  // signs with HS512.
  const jws::Verified v = jws::Verify(token, opts_.signing_key, ErrInvalidToken.message());
  VerifiedClaims c;
  c.exp = SecondsClaim(v.payload, "exp");
  c.iat = SecondsClaim(v.payload, "iat");
  c.nbf = SecondsClaim(v.payload, "nbf");
  c.owner.user_id = TextClaim(v.payload, "sub");
  c.owner.project_id = TextClaim(v.payload, "projectId");
  // Without this claim the token type stays empty, and CheckSession then passes the token by.
  if (const auto* custom = v.payload.if_contains("custom"); custom != nullptr && !custom->is_null()) {
    if (!custom->is_object()) throw jws::Error("token claim \"custom\" is not an object");
    c.owner.custom.token_type = TextClaim(custom->as_object(), "tokenType");
  }
  // The start of the "iat" second is the fallback, 1700000000 giving 1700000000000. It is the
  // earliest moment of that second, so a session mark set later within it refuses the token.
  c.owner.issued_ms = c.iat * 1000;
  if (const auto ms = IssuedMsOf(TextClaim(v.payload, "jti"), c.iat)) c.owner.issued_ms = *ms;
  // Added only after every claim has been read, so a token that throws above is never cached.
  verified_->Add(token, c);
  return c;
}

VerifiedClaims JWTAuth::Verify(std::string_view token) const {
  try {
    VerifiedClaims c = ReadClaims(token);
    const int64_t now = NowSecond();
    // The expiry second itself still passes: with exp 1700000060 the token is refused from
    // 1700000061 on. An exp of 0 means no end.
    if (c.exp != 0 && now > c.exp) throw jws::Error(format::Sprintf("token is expired by %ds", now - c.exp));
    if (c.iat > now) throw jws::Error("token used before issued");
    if (c.nbf > now) throw jws::Error("token is not valid yet");
    return c;
  } catch (const jws::Error& e) {
    throw Unverified(e.what());
  }
}

bool JWTAuth::Verifies(std::string_view token) const {
  if (token.empty()) return false;
  try {
    Verify(token);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The cheap check of the text comes first, so a token that does not verify causes no question to
// the store or the marks.
TokenOwner JWTAuth::ParseUserID(std::string_view token) const {
  if (token.empty()) throw ErrInvalidToken;
  VerifiedClaims c = Verify(token);
  if (store_) {
    bool blacklisted = false;
    try {
      blacklisted = store_->Check(token);
    } catch (const std::exception&) {
      // An unreadable store refuses the token under its own code instead of letting it pass as not
      // blacklisted.
      throw StoreFailed();
    }
    // Thrown outside the try block, as the handler above would otherwise report it as a store
    // failure.
    if (blacklisted) throw ErrInvalidToken;
  }
  CheckSession(c.owner);
  return std::move(c.owner);
}

// A project token of a user whose sessions ended after it was issued (password change,
// disabling, closing, deletion) is no longer honoured.
void JWTAuth::CheckSession(const TokenOwner& owner) const {
  if (!sessions_ || owner.custom.token_type != kProjectToken || owner.user_id.empty()) return;
  std::optional<int64_t> valid_from;
  try {
    valid_from = sessions_->ValidFrom(owner.project_id, owner.user_id);
  } catch (const std::exception&) {
    throw StoreFailed();
  }
  // The comparison is strict: a mark of 1700000000301 refuses a token issued at 1700000000300 and
  // lets one issued at 1700000000301 pass.
  if (valid_from && owner.issued_ms < *valid_from) throw ErrInvalidToken;
}

void JWTAuth::DestroyToken(std::string_view token) const {
  if (token.empty()) throw Unverified("token is empty");
  // Verifying first keeps forged and expired texts out of the store, and yields the expiry that
  // the entry's lifetime needs.
  const VerifiedClaims c = Verify(token);
  if (!store_) return;
  // The token is accepted through the whole of its expiry second, so the entry outlives it.
  using namespace std::chrono;
  const auto until = sys_seconds(seconds(c.exp + 1));
  // With exp 1700000001 and the clock at 1700000000.3 the entry lives 1700 ms. Rounding up keeps
  // it from ending before the token does. Zero stands for a token without an end.
  const auto lifetime = c.exp == 0 ? milliseconds::zero() : ceil<milliseconds>(until - opts_.clock());
  store_->Set(std::string(token), lifetime);
}

bool RedisStore::Check(std::string_view token) {
  std::string key = prefix_;
  key.append(token);
  return client_->Exists({std::move(key)}) > 0;
}

// The key is written before the message is published, so an instance that reads the store on
// hearing it finds the entry. If the write throws, nothing is announced.
void RedisStore::Set(const std::string& token, std::chrono::milliseconds lifetime) {
  client_->Set(prefix_ + token, "1", lifetime);
  using namespace std::chrono;
  // Listeners get a point in time, not a duration, so a delay on the way does not lengthen the
  // entry: 1700000000300 plus 1700 gives 1700000002000.
  const int64_t end = lifetime.count() <= 0 ? 0 : duration_cast<milliseconds>((clock_() + lifetime).time_since_epoch()).count();
  client_->Do({"PUBLISH", Channel(), std::to_string(end) + " " + token});
}

bool RedisStore::Delete(const std::string& token) { return client_->Del({prefix_ + token}) > 0; }

jws::Algorithm SigningMethodOf(std::string_view setting) {
  if (setting == "HS256") return jws::Algorithm::kHS256;
  if (setting == "HS384") return jws::Algorithm::kHS384;
  return jws::Algorithm::kHS512;
}

std::shared_ptr<JWTAuth> NewAuth(std::shared_ptr<redisdb::Client> client, const settings::JWTAuth& config,
                                 util::timex::Clock clock) {
  // The marks take a copy of the client before the next statement moves it into the store. In the
  // other order they would hold a null pointer.
  auto sessions = std::make_shared<const SessionMarks>(client, clock);
  return NewAuthWithBlacklist(std::make_shared<RedisStore>(std::move(client), config.redis_prefix, clock), config,
                              clock, std::move(sessions));
}

namespace factory_detail {

// Throws std::invalid_argument for settings no authority can run with.
Options OptionsOf(const settings::JWTAuth& config, util::timex::Clock clock) {
  if (config.signing_key.empty()) {
    throw std::invalid_argument("令牌签名密钥 JWTAuth.SigningKey 未设置: 所有实例与平台服务须共用同一个密钥");
  }
  if (config.expired < 0) {
    throw std::invalid_argument(format::Sprintf("令牌有效期 JWTAuth.Expired 不能为负数: %d", config.expired));
  }
  Options o;
  // Negative values were refused above, so only 0 takes the default here.
  o.expired = config.expired == 0 ? kDefaultExpired : config.expired;
  o.signing_key = config.signing_key;
  o.signing_method = SigningMethodOf(config.signing_method);
  o.clock = std::move(clock);
  return o;
}

// The authority over mirrors that share one feed: a check's questions to them (blacklist,
// then session mark) are answered as of one look at the feed.
class FeedCheckedAuth final : public JWTAuth {
 public:
  FeedCheckedAuth(std::shared_ptr<Storer> store, Options options, std::shared_ptr<const SessionMarks> sessions,
                  std::shared_ptr<const MirrorFeed> feed)
      : JWTAuth(std::move(store), std::move(options), std::move(sessions)), feed_(std::move(feed)) {}

  TokenOwner ParseUserID(std::string_view token) const override {
    // The object needs a name to live until the return. An unnamed temporary would end at the
    // semicolon, before the check starts.
    const MirrorFeed::Check once(*feed_);
    return JWTAuth::ParseUserID(token);
  }

 private:
  std::shared_ptr<const MirrorFeed> feed_;
};

}  // namespace factory_detail

using namespace factory_detail;

std::shared_ptr<JWTAuth> NewAuthWithBlacklist(std::shared_ptr<Storer> blacklist, const settings::JWTAuth& config,
                                              util::timex::Clock clock,
                                              std::shared_ptr<const SessionMarks> sessions) {
  return std::make_shared<JWTAuth>(std::move(blacklist), OptionsOf(config, std::move(clock)), std::move(sessions));
}

MirroredAuth NewMirroredAuth(std::shared_ptr<redisdb::Client> client, const settings::JWTAuth& config,
                             const redisdb::Address& address, const redisdb::NodeOptions& options) {
  // Settings are checked first, so unusable ones throw before a feed exists.
  Options checked = OptionsOf(config, util::timex::SystemNow);
  // One subscription carries both mirrors' channels, so a check looks at one socket.
  auto feed = std::make_shared<MirrorFeed>(address, options);
  auto revocations = std::make_shared<RevocationSet>(std::make_shared<RedisStore>(client, config.redis_prefix), feed);
  auto sessions = std::make_shared<SessionMarkMirror>(std::move(client), feed);
  // Started only after both mirrors have been built on the feed.
  feed->Start();
  MirroredAuth out;
  out.auth = std::make_shared<FeedCheckedAuth>(revocations, std::move(checked), sessions, feed);
  // Both functions hold the feed, so it stays alive for them even after the authority is gone.
  out.stop = [feed] { feed->Stop(); };
  out.current = [feed] { return feed->current(); };
  return out;
}

}  // namespace auth
