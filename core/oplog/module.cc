#include "core/oplog/module.h"

#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "lib/cache/change_notices.h"
#include "platform/client/client.h"
#include "platform/ops/held.h"

namespace oplog {

logic::Relations RelationsOf(const app::Graph& graph) {
  return {graph.Find<setting::store::Dependency>(),
          platform::ops::HeldOperations(graph.Find<platform::client::Client>())};
}

std::shared_ptr<app::Module> NewWriterModule(app::Graph& graph) {
  std::shared_ptr<logic::Log> log = logic::NewLog(graph.db, RelationsOf(graph));
  graph.Offer<logic::Log>(log);
  graph.Offer<logic::Writer>(logic::NewWriter(graph.db, log, graph.mq, graph.Find<cache::ChangeNotices>()));
  return std::make_shared<app::Module>();
}

}  // namespace oplog
