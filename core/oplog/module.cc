/*
 * Builds the log's store, the one writer and the audit log out of what earlier modules left in the
 * graph, and offers all three back to it. The store comes first because the writer and the audit
 * log are both constructed on that same object. Only the audit log gets a way to send entries to
 * the platform, and only when the client has usable credentials.
 */
#include "core/oplog/module.h"

#include "core/oplog/face/audit.h"
#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "lib/cache/change_notices.h"
#include "platform/client/client.h"
#include "platform/ops/held.h"
#include "platform/ops/operations.h"

namespace oplog {

namespace {

// The platform's log service takes entries only from a client that can obtain a token,
// which takes a key of a known type.
bool HasCredentials(const platform::client::Config& api) {
  return (api.type == "tenant" || api.type == "project") && !api.ak.empty();
}

logic::RemoteLog RemoteLogOf(std::shared_ptr<platform::client::Client> platform) {
  // A null result stands for "no remote log", so the caller can tell it from a function that
  // sends.
  if (!platform || !HasCredentials(platform->config())) return nullptr;
  // The client is captured by value, so it lives as long as the returned function.
  return [platform](const ctx::Context& c, const std::string& project, const json::object& entry) {
    json::value reply = json::object();
    platform::ops::Operations(platform->services()).CreateLog(c, project, json::value(entry), &reply);
  };
}

}  // namespace

logic::Relations RelationsOf(const frame::Graph& graph) {
  return {graph.Find<setting::store::Dependency>(),
          platform::ops::HeldOperations(graph.Find<platform::client::Client>())};
}

std::shared_ptr<frame::Module> NewWriterModule(frame::Graph& graph) {
  std::shared_ptr<logic::Log> log = logic::NewLog(graph.db, RelationsOf(graph));
  graph.Offer<logic::Log>(log);
  graph.Offer<logic::Writer>(logic::NewWriter(graph.db, log, graph.mq, graph.Find<cache::ChangeNotices>()));
  graph.Offer<logic::AuditLog>(
      logic::NewAuditLog(graph.db, log, graph.root_user(), RemoteLogOf(graph.Find<platform::client::Client>())));
  return std::make_shared<frame::Module>();
}

}  // namespace oplog
