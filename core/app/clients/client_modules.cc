/*
 * Builds the process's shared clients and pairs them with modules that shut them down. The
 * factories read their settings from the graph, store or offer the client there, and return a
 * module whose Close runs the matching stop step. Order matters: the token authority and the
 * change notices dereference graph.redis, and the platform client is built on graph.etcd, so the
 * Redis and etcd factories must have run before them. Where nothing needs stopping, a plain
 * frame::Module is returned.
 */
#include "core/app/clients/client_modules.h"

#include "core/app/clients/pending_mq.h"
#include "core/frame/config/service_settings.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_authority.h"
#include "lib/auth/mirror_feed.h"
#include "lib/background/executor.h"
#include "lib/cache/change_notices.h"
#include "lib/cron/scheduler.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/etcd/client.h"
#include "lib/mq/factory.h"
#include "lib/mq/mq.h"
#include "lib/redis/address.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/script/engine.h"
#include "platform/client/client.h"
#include "platform/client/etcd_registry.h"
#include "platform/client/etcd_store.h"

namespace app {

namespace {

// A client module: the client lives in the graph, Close closes it.
class ClientModule : public frame::Module {
 public:
  // The callback is called without a test, and an empty std::function throws
  // std::bad_function_call. A module with nothing to close therefore passes a lambda with an empty
  // body, as NewScriptModule does.
  explicit ClientModule(std::function<void()> close) : close_(std::move(close)) {}
  void Close() override { close_(); }

 private:
  std::function<void()> close_;
};

}  // namespace

std::shared_ptr<frame::Module> NewRedisModule(frame::Graph& graph) {
  graph.redis = redisdb::NewClient(graph.Section<settings::App>("App").redis);
  // The lambda copies the pointer instead of referring to the graph, so Close reaches this very
  // client even if the graph's field is replaced later.
  return std::make_shared<ClientModule>([redis = graph.redis] { redis->Close(); });
}

std::shared_ptr<frame::Module> NewSqlModule(frame::Graph& graph) {
  graph.db = db::NewClient(graph.Section<settings::App>("App").gorm);
  return std::make_shared<ClientModule>([sql = graph.db] { sql->Close(); });
}

std::shared_ptr<frame::Module> NewTokenAuthorityModule(frame::Graph& graph) {
  const auto& jwt = graph.Section<settings::App>("App").jwt_auth;
  const auto& redis = graph.Section<settings::App>("App").redis;
  // A single node answers the blacklist's SCAN whole; a cluster's checks stay per request.
  if (graph.redis->kind() != redisdb::Client::Kind::kSingle || redis.addrs.empty()) {
    // Without a mirror there is no feed to stop, so the module returned below does nothing of its
    // own at Close.
    graph.token_authority = auth::NewAuth(graph.redis, jwt);
    return std::make_shared<frame::Module>();
  }
  // The mirror connects to one node, the first address listed; further entries are ignored here.
  // The test above must come first, since front() on an empty list is undefined.
  auth::MirroredAuth mirrored = auth::NewMirroredAuth(graph.redis, jwt, redisdb::ParseAddress(redis.addrs.front()),
                                                      redisdb::NodeOptions{.password = redis.password});
  graph.token_authority = mirrored.auth;
  // The authority stays in the graph while its stop function moves into the module, so ending the
  // mirror is left to Close.
  return std::make_shared<ClientModule>(std::move(mirrored.stop));
}

std::shared_ptr<frame::Module> NewChangeNoticesModule(frame::Graph& graph) {
  const auto& redis = graph.Section<settings::App>("App").redis;
  // Over a cluster no subscription is kept: the caches read through to the stores.
  if (graph.redis->kind() != redisdb::Client::Kind::kSingle || redis.addrs.empty()) return std::make_shared<frame::Module>();
  // Shared, because both the notices' callback and the module's close step use the feed after this
  // function has returned.
  auto feed = std::make_shared<auth::MirrorFeed>(redisdb::ParseAddress(redis.addrs.front()),
                                                 redisdb::NodeOptions{.password = redis.password});
  auto notices = std::make_shared<cache::ChangeNotices>([feed] { return feed->current(); });
  // The notices own the feed through the callback above. If the feed's listener owned the notices
  // in turn, the two would keep each other alive for good, so the listener holds them weakly and
  // does nothing once they are gone.
  const std::weak_ptr<cache::ChangeNotices> held = notices;
  // Redis does not replay what was published while nobody was subscribed. After a gap there is no
  // telling which records changed, so everything is forgotten, both when the subscription is lost
  // and when it is made again.
  const auto forget_all = [held] {
    if (auto n = held.lock()) n->ForgetAll();
  };
  // Registered before Start, so the running feed cannot report a subscription or a message before
  // there is a listener for it.
  feed->Listen(std::string(cache::kChangeNoticesChannel),
               auth::MirrorFeed::Listener{.subscribed = forget_all,
                                          .message =
                                              [held](std::string_view payload) {
                                                if (auto n = held.lock()) n->Heard(payload);
                                              },
                                          .lost = forget_all});
  feed->Start();
  graph.Offer(notices);
  return std::make_shared<ClientModule>([feed] { feed->Stop(); });
}

std::shared_ptr<frame::Module> NewEtcdModule(frame::Graph& graph) {
  etcd::Opened opened = etcd::New(graph.Section<settings::App>("App").etcd);
  graph.etcd = opened.client;
  // The cleanup that came with the client is the close step; it is moved, so the module is its one
  // holder here.
  return std::make_shared<ClientModule>(std::move(opened.cleanup));
}

namespace {

// The platform client with the discovery it was built on, which must outlive it.
struct PlatformClient {
  explicit PlatformClient(std::shared_ptr<etcd::Client> etcd) : store(std::move(etcd)), registry(store) {}
  // Declaration order counts: the registry is constructed from the store, and destruction runs
  // backwards, so the client goes first, then the registry, then the store.
  platform::client::EtcdStore store;
  platform::client::EtcdRegistry registry;
  std::unique_ptr<platform::client::Client> client;
};

}  // namespace

std::shared_ptr<frame::Module> NewPlatformClientModule(frame::Graph& graph) {
  auto platform = std::make_shared<PlatformClient>(graph.etcd);
  platform->client = platform::client::NewClient(platform->store, platform->registry, graph.Section<settings::App>("App").api);
  // This aliasing pointer points at the client but shares ownership of the whole PlatformClient.
  // Whoever holds it keeps the store and the registry alive too, even after the module is gone.
  graph.Offer(std::shared_ptr<platform::client::Client>(platform, platform->client.get()));
  return std::make_shared<ClientModule>([platform] { platform->client->Close(); });
}

std::shared_ptr<frame::Module> NewSchedulerModule(frame::Graph& graph) {
  graph.scheduler = cron::InitCron();
  return std::make_shared<ClientModule>([scheduler = graph.scheduler] { scheduler->Stop(); });
}

std::shared_ptr<frame::Module> NewBackgroundModule(frame::Graph& graph) {
  // Two threads at rest; a busy spell starts up to eight, which end after its quiet period.
  graph.background = std::make_shared<background::Executor>(background::ExecutorOptions{.max_threads = 8});
  return std::make_shared<ClientModule>(
      [executor = graph.background] { executor->Stop(std::chrono::seconds(5)); });
}

std::shared_ptr<frame::Module> NewMQModule(frame::Graph& graph) {
  const std::shared_ptr<PendingMQ> pending = graph.Find<PendingMQ>();
  // One side alone is evaluated: with a pending connection no second client is built. Take blocks
  // until that connection attempt ends and rethrows its failure, so the error surfaces at this
  // step.
  graph.mq = pending ? pending->Take() : mq::NewMQ(graph.Section<settings::App>("App").mq);
  return std::make_shared<ClientModule>([queue = graph.mq] { queue->Close(); });
}

std::shared_ptr<frame::Module> NewScriptModule(frame::Graph& graph) {
  graph.scripts = std::make_shared<script::Engine>(graph.Section<script::Settings>("Script").ToOptions());
  // Held to the end: its instances and sweeper stop with the last holder.
  return std::make_shared<ClientModule>([engine = graph.scripts] {});
}

}  // namespace app
