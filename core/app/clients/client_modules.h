// The modules of the shared clients, at the head of the start order: each builds one
// client from its settings section, puts it into the graph and closes it at shutdown.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace app {

std::shared_ptr<frame::Module> NewRedisModule(frame::Graph& graph);
// Refuses an empty signing key: with one, anyone could sign tokens. Built after Redis,
// which keeps the blacklist.
std::shared_ptr<frame::Module> NewTokenAuthorityModule(frame::Graph& graph);
// Offers the change notices (`cache::ChangeNotices`) that keep the process caches of the
// record writes true, on a subscription of their own; none over a Redis cluster.
std::shared_ptr<frame::Module> NewChangeNoticesModule(frame::Graph& graph);
// Fails start-up with no endpoints or no connection within DialTimeout.
std::shared_ptr<frame::Module> NewEtcdModule(frame::Graph& graph);
// Offers the platform client (`platform::client::Client`), built over `graph.etcd`; with
// no platform service registered start-up goes on, the calls then fail until one is.
std::shared_ptr<frame::Module> NewPlatformClientModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewSqlModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewSchedulerModule(frame::Graph& graph);
// Takes the connection of the graph's PendingMQ when start-up opened one ahead.
std::shared_ptr<frame::Module> NewMQModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewScriptModule(frame::Graph& graph);
// The background executor; placed after the clients its tasks use, so that it drains first.
std::shared_ptr<frame::Module> NewBackgroundModule(frame::Graph& graph);

}  // namespace app
