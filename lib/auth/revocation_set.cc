#include "lib/auth/revocation_set.h"

#include <cstdlib>
#include <vector>

#include "lib/log/logger.h"
#include "lib/redis/client.h"

namespace auth {

namespace revocation_detail {

constexpr int64_t kSweepEveryMs = 60'000;
constexpr int64_t kScanBatch = 500;

// "<end ms> <token>"; false for any other text.
bool ParseMessage(std::string_view payload, int64_t* end, std::string* token) {
  const size_t blank = payload.find(' ');
  if (blank == std::string_view::npos || blank == 0 || blank + 1 >= payload.size()) return false;
  const std::string number(payload.substr(0, blank));
  char* rest = nullptr;
  const long long v = std::strtoll(number.c_str(), &rest, 10);
  if (rest == nullptr || *rest != '\0' || v < 0) return false;
  *end = v;
  token->assign(payload.substr(blank + 1));
  return true;
}

}  // namespace revocation_detail

using namespace revocation_detail;

RevocationSet::RevocationSet(std::shared_ptr<RedisStore> blacklist, redisdb::Address address,
                             redisdb::NodeOptions options, util::timex::Clock clock)
    : RevocationSet(std::move(blacklist), std::make_shared<MirrorFeed>(std::move(address), std::move(options)),
                    std::move(clock)) {
  feed_->Start();
}

RevocationSet::RevocationSet(std::shared_ptr<RedisStore> blacklist, std::shared_ptr<MirrorFeed> feed,
                             util::timex::Clock clock)
    : blacklist_(std::move(blacklist)), clock_(std::move(clock)), feed_(std::move(feed)) {
  feed_->Listen(blacklist_->Channel(),
                MirrorFeed::Listener{
                    .subscribed = [this] { Load(); },
                    .message =
                        [this](std::string_view payload) {
                          int64_t end = 0;
                          std::string token;
                          if (ParseMessage(payload, &end, &token)) Add(std::move(token), end);
                          Sweep();
                        },
                    .lost = [] { logger::Warnf("令牌吊销订阅中断: 令牌检查改为逐次查询 Redis"); },
                });
}

RevocationSet::~RevocationSet() { Stop(); }

void RevocationSet::Stop() { feed_->Stop(); }

int64_t RevocationSet::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

bool RevocationSet::live() const { return feed_->live(); }

size_t RevocationSet::size() const { return held_.load(std::memory_order_acquire); }

bool RevocationSet::current() const { return feed_->current(); }

bool RevocationSet::Check(std::string_view token) {
  if (!current()) return blacklist_->Check(token);
  if (held_.load(std::memory_order_acquire) == 0) return false;
  {
    std::shared_lock lock(mu_);
    auto it = ends_.find(token);
    if (it == ends_.end()) return false;
    if (it->second == 0 || it->second > NowMs()) return true;
  }
  std::unique_lock lock(mu_);
  auto it = ends_.find(token);
  if (it != ends_.end() && it->second != 0 && it->second <= NowMs()) ends_.erase(it);
  PublishHeld();
  return false;
}

void RevocationSet::Set(const std::string& token, std::chrono::milliseconds lifetime) {
  blacklist_->Set(token, lifetime);
  // Held here at once, whatever the channel does.
  Add(token, lifetime.count() <= 0 ? 0 : NowMs() + lifetime.count());
  // The server hands a published message to every subscriber's connection before it reads
  // the next command: once this round trip is answered the revocation is on its way into
  // every other instance's subscription, where `caught_up` sees it.
  blacklist_->client()->Do({"PING"});
}

void RevocationSet::Add(std::string token, int64_t end_ms) {
  if (end_ms != 0 && end_ms <= NowMs()) return;
  std::unique_lock lock(mu_);
  ends_[std::move(token)] = end_ms;
  PublishHeld();
}

void RevocationSet::Sweep() {
  const int64_t now = NowMs();
  std::unique_lock lock(mu_);
  if (now - last_sweep_ms_ < kSweepEveryMs) return;
  last_sweep_ms_ = now;
  for (auto it = ends_.begin(); it != ends_.end();) {
    it = it->second != 0 && it->second <= now ? ends_.erase(it) : std::next(it);
  }
  PublishHeld();
}

// Every blacklist key with its remaining lifetime; runs on the subscriber's thread after the
// subscription is confirmed, so a revocation during the load arrives as a message after it.
// What was held before stays: an entry Redis lost is still a revoked token.
void RevocationSet::Load() {
  redisdb::Client& redis = *blacklist_->client();
  const std::string& prefix = blacklist_->prefix();
  // A token is three dotted parts; the pattern keeps other keys under an empty prefix out.
  const std::string pattern = prefix + "*.*.*";
  std::string cursor = "0";
  size_t loaded = 0;
  do {
    const redisdb::Reply page =
        redis.Do({"SCAN", cursor, "MATCH", pattern, "COUNT", std::to_string(kScanBatch)});
    page.ThrowIfError();
    if (page.elements.size() != 2) throw redisdb::Error("unexpected SCAN reply");
    cursor = page.elements[0].str;
    std::vector<std::string> keys;
    for (const auto& k : page.elements[1].elements) keys.push_back(k.str);
    if (keys.empty()) continue;
    auto pipe = redis.Pipeline();
    std::vector<redisdb::Queued<redisdb::Reply>> ttls;
    for (const auto& k : keys) ttls.push_back(pipe.Do({"PTTL", k}));
    pipe.Exec();
    const int64_t now = NowMs();
    for (size_t i = 0; i < keys.size(); ++i) {
      const int64_t ttl = ttls[i]->Value().integer;
      if (ttl == -2) continue;  // gone meanwhile
      Add(keys[i].substr(prefix.size()), ttl < 0 ? 0 : now + ttl);
      ++loaded;
    }
  } while (cursor != "0");
  logger::Debugf("令牌黑名单载入 %d 条", loaded);
}

}  // namespace auth
