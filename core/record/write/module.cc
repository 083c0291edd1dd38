/*
 * Builds the record writes from what the start graph holds: the collaborators are gathered into
 * one Deps, a single Writes object is made over them, and that object is offered as the record
 * logic. The point writes are offered next over the turns of that same object, so both kinds of
 * writer queue together for a record. The record cache is set to follow change notices when both
 * are present.
 */
#include "core/record/write/module.h"

#include "core/flow/logic.h"
#include "core/media_library/logic.h"
#include "core/model/reads.h"
#include "core/oplog/face/writer.h"
#include "core/record/face/point_writes.h"
#include "core/record/query/logic.h"
#include "core/record/reads.h"
#include "core/record/write/store.h"
#include "core/record/write/writes.h"
#include "core/record/write/points.h"
#include "core/role/reads.h"
#include "core/user/face/acting_users.h"
#include "lib/cache/caches.h"
#include "lib/cache/change_notices.h"
#include "platform/client/client.h"
#include "platform/ops/operations.h"

// The user reads pass from the graph to the parts that call them: their name is enough here.
namespace user::store {
class Reads;
}

namespace record::write {

namespace {

// The platform operations over the platform client, which they keep alive.
std::shared_ptr<platform::ops::Operations> OperationsOf(std::shared_ptr<platform::client::Client> client) {
  if (!client) return nullptr;
  // The client is declared before the operations, and members are destroyed in reverse order, so
  // the operations go first and the client they were built from outlives them.
  struct Held {
    std::shared_ptr<platform::client::Client> client;
    platform::ops::Operations ops;
  };
  auto held = std::make_shared<Held>(Held{client, platform::ops::Operations(client->services())});
  // The aliasing constructor gives a pointer to ops that shares ownership of the whole Held, so
  // the client is released with the last copy.
  return std::shared_ptr<platform::ops::Operations>(held, &held->ops);
}

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  auto layouts = graph.Use<model::store::RecordLayouts>();
  logic::Deps d;
  d.store = std::make_shared<store::TableData>(graph.db, layouts);
  d.reads = std::make_shared<record::store::Reads>(graph.db, layouts);
  d.models = graph.Use<model::store::Reads>();
  d.permissions = graph.Use<permission::logic::TableData>();
  d.users = graph.Use<user::store::Reads>();
  d.notices = graph.Find<cache::ChangeNotices>();
  d.acting = graph.Find<user::face::ActingUsers>();
  d.admins = graph.Find<const role::store::AdminCheck>();
  d.changes = {graph.redis, d.notices};
  d.log = graph.Use<oplog::logic::Writer>();
  d.mq = graph.mq;
  if (auto caches = graph.Find<cache::Caches>()) d.record_cache = caches->records;
  d.flows = graph.Find<flow::logic::Triggers>();
  d.background = graph.background;
  d.platform = OperationsOf(graph.Find<platform::client::Client>());
  d.media = graph.Find<media_library::logic::MediaLibrary>();
  d.shown = graph.Find<record::query::logic::Records>();
  d.root_user = graph.root_user();
  d.write_timeout = graph.Section<int64_t>("App.Flow.WriteTimeout");
  // Copied before d is moved into Writes, because the point writes below need the same cache; null
  // when no caches were found.
  auto cached = d.record_cache;
  if (cached && d.notices) cached->FollowNotices(d.notices);
  auto records = std::make_shared<logic::Writes>(std::move(d));
  graph.Offer<logic::Records>(records);
  graph.Offer<face::PointWrites>(NewTurnedPointWrites(graph.db, records->turns(), cached));
  return std::make_shared<frame::Module>();
}

}  // namespace record::write
