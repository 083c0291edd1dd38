/*
 * Builds the flow triggers from what the module graph holds and offers them back to it under the
 * Triggers interface. The returned module is a plain default one; the work happens while
 * NewModule() runs.
 */
#include "core/flow/module.h"

#include "core/flow/triggers/triggers.h"
#include "lib/cache/caches.h"
#include "platform/client/client.h"
#include "platform/ops/operations.h"

namespace flow {

namespace {

// The remote operations over the platform client, which they keep alive.
std::shared_ptr<platform::ops::Operations> EngineOf(std::shared_ptr<platform::client::Client> client) {
  struct Held {
    // Declared before ops so that it is destroyed after it.
    std::shared_ptr<platform::client::Client> client;
    platform::ops::Operations ops;
  };
  auto held = std::make_shared<Held>(Held{client, platform::ops::Operations(client->services())});
  // Points at ops but shares ownership of the whole Held, so the client lives as long as any copy
  // of this pointer.
  return std::shared_ptr<platform::ops::Operations>(held, &held->ops);
}

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.caches = graph.Use<cache::Caches>();
  d.data = graph.Use<acquisition::DataAquisitionClient>();
  d.engine = EngineOf(graph.Use<platform::client::Client>());
  d.records = graph.Find<expr::Records>();
  d.scripts = graph.scripts;
  d.times = logic::NewStartTimes();
  graph.Offer<logic::Triggers>(std::make_shared<logic::FlowTriggers>(std::move(d)));
  return std::make_shared<frame::Module>();
}

}  // namespace flow
