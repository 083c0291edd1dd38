/*
 * Wires the realtime push out of the shared graph: one hub, one store of pending values, one
 * flusher, the document locks and the opening of websocket sessions. The topics get the same hub
 * and pending store that the flusher works with, so values queued on one side are written to
 * records by the other. With Redis configured, flush turns, lock states and flushed values are
 * shared between instances under one generated instance id; without it turns are absent and lock
 * steps throw. The constructor builds each piece before the ones that copy its pointer, and Close
 * takes them down in an order that lets the last flush still use the hub and its turns.
 */
#include "core/realtime/module.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/api_permission/face/violation_store.h"
#include "core/frame/module/route_table.h"
#include "core/model/reads.h"
#include "core/permission/face/node_filters.h"
#include "core/realtime/flush/flush.h"
#include "core/realtime/flush/leases.h"
#include "core/realtime/hub/event.h"
#include "core/realtime/hub/hub.h"
#include "core/realtime/locks/locks.h"
#include "core/realtime/logic.h"
#include "core/realtime/sessions/opening.h"
#include "core/realtime/sessions/token_watch.h"
#include "core/realtime/settings.h"
#include "core/realtime/time/ticker.h"
#include "core/realtime/time/time_routes.h"
#include "core/realtime/topics/topics.h"
#include "core/record/face/point_writes.h"
#include "core/router/router.h"
#include "lib/auth/token_authority.h"
#include "lib/background/cores.h"
#include "lib/cache/caches.h"
#include "lib/cron/scheduler.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/http/engine.h"
#include "lib/redis/address.h"
#include "lib/redis/subscriber.h"
#include "core/frame/config/service_settings.h"
#include "lib/log/logger.h"

namespace realtime {
namespace {

// Without the record caches in the start order (tests that serve a part of it) no point
// has a definition and no model a layout: nothing is queued for the records.
class NoDefinitions final : public TagDefinitions, public RecordColumns {
 public:
  // The throw reaches the caller of the definition lookup; a "data" session catches it and sends
  // the value unrounded.
  cache::Document Find(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                       std::string_view) override {
    throw std::runtime_error("数据点缓存不可用");
  }
  std::optional<std::unordered_set<std::string>> Of(const ctx::Context&, const std::string&,
                                                    const std::string&) override {
    // The same answer as for a model the service does not hold.
    return std::nullopt;
  }
};

// Hands each lookup to the tag cache as it is; what the cache throws goes on to the caller.
class CachedTags final : public TagDefinitions {
 public:
  explicit CachedTags(std::shared_ptr<cache::TagCache> tags) : tags_(std::move(tags)) {}
  cache::Document Find(const ctx::Context& c, std::string_view project, std::string_view table,
                       const json::value& record, std::string_view tag) override {
    return tags_->FindLocalCache(c, project, table, record, tag);
  }

 private:
  std::shared_ptr<cache::TagCache> tags_;
};

// The columns of the model's record layout, from its cached definition.
class ModelColumns final : public RecordColumns {
 public:
  ModelColumns(std::shared_ptr<cache::TableCache> models, std::shared_ptr<model::store::RecordLayouts> layouts)
      : models_(std::move(models)), layouts_(std::move(layouts)) {}
  // Two lookups in a row: the cached definition of the model, then the layout derived from it.
  // Only column names are kept, and the set is built anew on each call.
  std::optional<std::unordered_set<std::string>> Of(const ctx::Context& c, const std::string& project,
                                                    const std::string& table) override {
    json::value definition;
    models_->Get(c, project, table, definition);
    // A definition that is missing, of another type or empty counts as no model, so the layout is
    // not asked for.
    if (!definition.is_object() || definition.as_object().empty()) return std::nullopt;
    const auto layout = layouts_->RecordLayout(project, definition.as_object());
    if (!layout) return std::nullopt;
    std::unordered_set<std::string> out;
    for (const auto& col : layout->columns) out.insert(col.name);
    return out;
  }

 private:
  std::shared_ptr<cache::TableCache> models_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
};

class StoredViolations final : public Violations {
 public:
  explicit StoredViolations(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  // A project counts as held when the client lists it among those holding "user". The list is
  // asked for on each call, so no answer is remembered here.
  bool ProjectHeld(const std::string& project) override {
    const auto held = db_->ProjectsHolding("user");
    return std::find(held.begin(), held.end(), project) != held.end();
  }
  void Save(const ctx::Context& c, const std::string& project, const entity::Row& row) override {
    api_permission::face::StoreViolation(*db_, c, project, row);
  }

 private:
  std::shared_ptr<db::Client> db_;
};

// The flush of pending point values as a job of the process scheduler: a run that finds the
// one before still going passes, and a failed run is logged.
class ScheduledFlush final : public FreshCheck {
 public:
  ScheduledFlush(std::shared_ptr<cron::Scheduler> scheduler, std::shared_ptr<flush::Flusher> flusher)
      : scheduler_(std::move(scheduler)), flusher_(std::move(flusher)) {}

  // Adds the new job before removing the old one: when the scheduler refuses the expression and
  // throws, the earlier job and its id stay as they were. The mutex keeps this apart from Remove
  // at close.
  void CheckFreshTimeoutTask(const std::string& expression) override {
    std::lock_guard lock(mu_);
    // The job carries its own shared pointers to the flusher and to the busy flag, so a run in
    // progress does not depend on this object staying alive.
    const cron::Scheduler::EntryID id =
        scheduler_->AddFunc(expression, [flusher = flusher_, busy = std::make_shared<std::atomic<bool>>(false)] {
          // Exchange tests and sets the flag in one step. A run that finds it set returns before
          // the guard below exists, so it cannot clear the flag of the run still going.
          if (busy->exchange(true)) return;  // never two runs at once
          struct Free {  // a failed run leaves the next ones to go on
            std::atomic<bool>& busy;
            ~Free() { busy.store(false); }
          } free{*busy};
          try {
            // Milliseconds become whole seconds by integer division: 1700000000999 gives
            // 1700000000.
            flusher->Run(time::NowMilli() / 1000);
          } catch (const std::exception& e) {
            logger::Errorf("检测数据点值存入记录刷新处理失败:%s", e.what());
          }
        });
    if (job_) scheduler_->Remove(*job_);  // asked again: the new expression stands alone
    job_ = id;
  }

  // Off the scheduler, at the module's close.
  void Remove() {
    std::lock_guard lock(mu_);
    if (job_) scheduler_->Remove(*job_);
    // With the id forgotten, a second call removes nothing.
    job_.reset();
  }

 private:
  std::shared_ptr<cron::Scheduler> scheduler_;
  std::shared_ptr<flush::Flusher> flusher_;
  std::mutex mu_;
  std::optional<cron::Scheduler::EntryID> job_;
};

class RealtimeModule final : public frame::Module {
 public:
  explicit RealtimeModule(frame::Graph& graph) {
    const Settings& s = graph.Section<Settings>("Realtime");
    const auto caches = graph.Find<cache::Caches>();
    const auto none = std::make_shared<NoDefinitions>();
    std::shared_ptr<TagDefinitions> tags = none;
    std::shared_ptr<RecordColumns> columns = none;
    if (caches) {
      tags = std::make_shared<CachedTags>(caches->tags);
      columns = std::make_shared<ModelColumns>(caches->tables, graph.Use<model::store::RecordLayouts>());
    }
    // Zero or a negative setting means one fan-out thread for each usable core.
    const size_t fanout_threads =
        s.fanout_threads > 0 ? static_cast<size_t>(s.fanout_threads) : background::UsableCores();
    // The lower bound is applied before the cast, since a negative number turned into size_t would
    // become a huge queue length. The other sizes below follow the same pattern.
    hub_ = std::make_shared<hub::Hub>(fanout_threads, static_cast<size_t>(std::max<int64_t>(1, s.fanout_queue)));
    pending_ = std::make_shared<flush::Pending>();
    // One id for this process, given to the flush turns, the lock store and the broker
    // subscriptions alike; the listener uses it to read flushed values published by instances.
    const std::string instance = crypto::NewObjectID();
    // Without Redis turns_ stays null, and the flusher is handed that null.
    if (graph.redis) {
      turns_ = std::make_shared<flush::LeasedTurns>(graph.redis, instance,
                                                    std::chrono::seconds(std::max<int64_t>(2, s.flush_lease_seconds)));
    }
    // The record writes' point port; a start order without them (a test serving part of
    // it) writes over the SQL client with turns of its own.
    auto points = graph.Find<record::face::PointWrites>();
    if (!points) points = record::face::NewPointWrites(graph.db, caches ? caches->records : nullptr);
    flusher_ = std::make_shared<flush::Flusher>(points, pending_, hub_,
                                                static_cast<size_t>(std::max<int64_t>(1, s.flush_batch)), turns_);

    topics::Deps td;
    td.hub = hub_;
    td.pending = pending_;
    td.tags = tags;
    td.columns = columns;
    // Refused API calls are stored over the SQL client directly, apart from the record writes'
    // port.
    td.violations = std::make_shared<StoredViolations>(graph.db);
    td.now_ms = time::NowMilli;
    topics_ = std::make_shared<const topics::Topics>(std::move(td));

    ticker_ = std::make_shared<time::Ticker>();
    watch_ = std::make_shared<sessions::TokenWatch>(graph.router->access_check(),
                                                    std::chrono::seconds(std::max<int64_t>(1, s.token_check_seconds)));
    sessions::OpeningDeps od;
    od.access = graph.router->access_check();
    od.tokens = graph.token_authority;
    od.db = graph.db;
    od.node_filters = graph.Use<permission::logic::NodeFilters>();
    od.root_user = graph.root_user();
    od.hub = hub_;
    // A null store is accepted here: the locks object still exists for the sessions, and each step
    // on it throws.
    locks_ = std::make_shared<locks::DocLocks>(
        graph.redis ? std::make_shared<locks::DocStore>(graph.redis, instance,
                                                        std::chrono::seconds(std::max<int64_t>(2, s.lock_expiry_seconds)))
                    : nullptr);
    // Has to come after turns_, hub_ and locks_ are set, because the listener takes its copies of
    // them at this point.
    ListenToOtherInstances(graph.Section<settings::App>("App").redis);
    locks_->StartRenewing(std::chrono::seconds(std::max<int64_t>(1, s.lock_renew_seconds)));
    od.locks = locks_;
    od.watch = watch_;
    od.ticker = ticker_;
    od.session.tags = tags;
    // Each option has a floor, so a setting left at zero cannot switch a limit to nothing:
    // max_message_bytes of 0 gives 1024, ping_seconds of 0 gives one second.
    od.options.max_message = static_cast<size_t>(std::max<int64_t>(1024, s.max_message_bytes));
    od.options.ping_interval = std::chrono::seconds(std::max<int64_t>(1, s.ping_seconds));
    od.options.silence_limit = std::chrono::seconds(std::max<int64_t>(1, s.silence_seconds));
    od.options.stall_limit = std::chrono::seconds(std::max<int64_t>(1, s.stall_seconds));
    od.options.queue_bytes = static_cast<size_t>(std::max<int64_t>(1024, s.queue_bytes));
    od.options.max_value_age = std::chrono::milliseconds(std::max<int64_t>(1, s.value_age_millis));
    opening_ = std::make_shared<const sessions::Opening>(od);
    // Kept as a member because the time routes, added later in AddRoutes, use the same websocket
    // options as the sessions.
    options_ = od.options;

    // Without a broker no topics are subscribed, while sessions can still be opened.
    if (graph.mq) {
      subscriptions_ = std::make_shared<topics::Subscriptions>(graph.mq, topics_, instance);
      subscriptions_->Subscribe();
      graph.mq->Callback(subscriptions_);
    }
    if (graph.scheduler) {
      // On the scheduler only once start-up's timed work asks, after the daily jobs.
      fresh_ = std::make_shared<ScheduledFlush>(graph.scheduler, flusher_);
      graph.Offer<FreshCheck>(fresh_);
    }
  }

  void AddRoutes(http::RouterGroup& core) override {
    // The handler holds its own reference to the opening, so a route keeps it alive whatever
    // happens to the module.
    auto opening = opening_;
    const auto serve = [opening](http::Context& c) { opening->Serve(c); };
    core.Upgrade("/ws/:type", frame::Declared(frame::Access::kPublic, serve));
    core.Upgrade("/ws", frame::Declared(frame::Access::kPublic, serve));
    time::AddTimeRoutes(core, ticker_, options_);
  }

  // Sources stop first: the feed from other instances, lock renewal, the scheduled flush, the
  // broker topics. Then what is pending is written, the turns are given back and the hub stops.
  // Moving the hub's stop or the release of turns ahead of the last flush would take away what the
  // flusher was built with.
  void Close() override {
    if (lock_feed_) lock_feed_->Stop();
    locks_->Stop();
    if (fresh_) fresh_->Remove();
    topics_.reset();  // what the broker still delivers is dropped
    watch_->Stop();
    ticker_->Stop();
    // Everything pending reaches its records before the SQL client closes.
    flusher_->RunAll();
    // Only after the last flush, which still runs under this instance's turns.
    if (turns_) turns_->ReleaseAll();
    hub_->Stop();
  }

 private:
  // Every instance hears the lock states and the flushed values the others publish;
  // without a Redis address (a test serving part of the start order) only this instance's
  // own are told.
  void ListenToOtherInstances(const settings::Redis& redis) {
    if (redis.addrs.empty()) return;
    // Weak references, so the feed's callback does not keep the locks or the hub alive; a message
    // that comes after they are gone is dropped.
    const std::weak_ptr<locks::DocLocks> held = locks_;
    const std::weak_ptr<hub::Hub> hub = hub_;
    // Empty without turns, when this instance has no id to compare a flushed message with.
    const std::string instance = turns_ ? turns_->instance() : std::string();
    const auto heard = [held, hub, instance](std::string_view channel, std::string_view payload) {
      // Two channels share one callback. A lock state goes to the viewers here; anything else is
      // read as flushed values.
      if (channel == locks::kDocLockChannel) {
        if (auto l = held.lock()) l->Heard(payload);
        return;
      }
      auto h = hub.lock();
      // No result means the payload holds nothing to tell here. Otherwise its first part addresses
      // the publication and its second becomes the event's document, moved rather than copied.
      auto told = flush::LeasedTurns::Heard(payload, instance);
      if (h && told) {
        h->Publish(hub::Kind::kTableData, told->first, std::make_shared<const hub::Event>(std::move(told->second), false));
      }
    };
    // A single subscriber follows both channels, on the first configured address only. It is
    // created last, once the callback has all it captures.
    lock_feed_ = std::make_unique<redisdb::Subscriber>(
        redisdb::ParseAddress(redis.addrs.front()), redisdb::NodeOptions{.password = redis.password},
        std::vector<std::string>{std::string(locks::kDocLockChannel), std::string(flush::kFlushedChannel)},
        redisdb::Subscriber::Callbacks{.subscribed = nullptr, .message = heard, .lost = nullptr});
  }

  // Null without Redis; each use checks for it.
  std::shared_ptr<flush::LeasedTurns> turns_;

  std::shared_ptr<locks::DocLocks> locks_;
  // Null when no Redis address is configured, hence the check in Close.
  std::unique_ptr<redisdb::Subscriber> lock_feed_;
  std::shared_ptr<hub::Hub> hub_;
  std::shared_ptr<flush::Pending> pending_;
  std::shared_ptr<flush::Flusher> flusher_;
  std::shared_ptr<const topics::Topics> topics_;
  std::shared_ptr<topics::Subscriptions> subscriptions_;
  std::shared_ptr<time::Ticker> ticker_;
  std::shared_ptr<sessions::TokenWatch> watch_;
  std::shared_ptr<const sessions::Opening> opening_;
  http::WebSocketOptions options_;
  // Null when the graph has no scheduler; the flush then runs only at close.
  std::shared_ptr<ScheduledFlush> fresh_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) { return std::make_shared<RealtimeModule>(graph); }

}  // namespace realtime
