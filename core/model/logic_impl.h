// The model logic: the model list and read as a user may see them, the writes (create,
// partial update, replace, id change, deletion) with their change logs, broker messages
// and flows, the driver lookups, data points and commands, relations and statistics.
// It reaches the database through the model store only. Failures are thrown as
// errors::ResponseError (with the offending field where there is one). Only the model
// domain includes it; others use core/model/logic.h and face/.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/model/face/caller.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace mq {
class MQ;
}
namespace redisdb {
class Client;
}
namespace cache {
class ChangeNotices;
class TableCache;
}
namespace platform::ops {
class Operations;
}
namespace model::store {
class TableSchema;
}
namespace oplog::logic {
class Writer;
}
namespace role::logic {
class Role;
class RoleEdits;
}
namespace permission::logic {
class TableData;
}
// The record reads of the driver lookups and statistics.
namespace permission::store {
class Reads;
}
namespace setting::store {
class Dependency;
}
namespace flow::logic {
class Triggers;
}
namespace dashboard::logic {
class Dashboard;
}

namespace background {
class Executor;
}

namespace model::logic {

struct Settings {
  std::string root_user;  // Root.UserName: sees every model
};

// Collaborators. Those marked "may be null" belong to domains still to come: the step
// that needs one is left out while it is missing, or the operation fails where leaving
// it out would answer a wrong result.
struct Deps {
  std::shared_ptr<store::TableSchema> store;
  std::shared_ptr<db::Client> db;                           // the log settings reads
  std::shared_ptr<redisdb::Client> redis;                   // the "%s_Cache" names
  std::shared_ptr<mq::MQ> mq;                               // may be null: no broker messages
  std::shared_ptr<cache::TableCache> model_cache;           // may be null: nothing to forget
  std::shared_ptr<cache::ChangeNotices> notices;            // may be null: announced only
  // Retries the follow-up steps of a committed write that failed (the cache drop); may be
  // null: such a failure is only logged. A committed write answers success either way.
  std::shared_ptr<background::Executor> background;
  std::shared_ptr<const oplog::logic::Writer> log;          // may be null: no change logs
  std::shared_ptr<const role::logic::Role> roles;           // the administrator check
  std::shared_ptr<role::logic::RoleEdits> role_edits;       // may be null: role entries kept
  std::shared_ptr<const permission::logic::TableData> permissions;  // the login context
  std::shared_ptr<const platform::ops::Operations> platform;        // may be null: no global rules
  std::shared_ptr<const setting::store::Dependency> dependency;     // may be null: warning not deployed
  std::shared_ptr<const flow::logic::Triggers> flows;               // may be null: no flows
  std::shared_ptr<const dashboard::logic::Dashboard> dashboards;    // may be null
  // Driver lookups, data points and statistics: the assets of a model. May be null: the
  // operations that count or list assets refuse rather than answer without them.
  std::shared_ptr<const permission::store::Reads> records;
};

struct Page {
  int64_t total = 0;
  std::vector<json::object> models;
};

// The data points of a model and its types; each is left out of the JSON form when empty.
struct Tags {
  json::array tags;
  std::vector<std::string> types;
  json::object ToJSON() const;
};

struct Stats {
  int64_t device_models = 0;
  json::array entries;
};

class Devices;
class Relations;

// The model logic as its fronts call it: a composed face over its pieces, one per concern,
// each a file pair named by its noun: read/model_reads.h (list and read, visibility, the
// global warning rules), read/relations.h, devices/devices.h (driver lookups, data points,
// commands, statistics), write/writes.h (create, update, replace, who may write),
// remove/removal.h (id change, deletion) and acquisition/acquisition_writes.h. The reads
// of relations and devices are reached through their pieces.
class TableSchema {
 public:
  TableSchema(Settings settings, Deps deps);
  ~TableSchema();

  // --- list and read ---
  Page Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
             db::QueryOption query) const;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id,
                   const std::string& user_id) const;
  // Folds the models the user may see into the query's filter; true when the user may see
  // none. The root user and administrators pass unchanged.
  bool filterPermission(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        db::QueryOption& query) const;

  // --- writes ---
  // Answers {"InsertedID": the new model id}.
  json::object Create(const ctx::Context& c, const std::string& project, const Caller& caller, json::object doc);
  void Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              json::object doc);
  void Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
               json::object doc);
  // Refuses (401) a change, re-identification or deletion of the model by a caller who is
  // neither the root user, an administrator, its creator nor the service; an id naming
  // no model passes (a PUT creates it).
  void CheckWriter(const ctx::Context& c, const std::string& project, const Caller& caller,
                   const std::string& id) const;
  // Gives the model the id that doc's "id" holds.
  void Change(const ctx::Context& c, const std::string& project, const std::string& id, const json::object& doc);
  void Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id);

  // --- the model writes of the in-process data acquisition ---
  // Creates the model as the data acquisition's Post "table" does: the root user as
  // creator, the id checked like every model id, the record table, the per-asset table
  // (with a feature list) and the model collection migrated, then the row with its
  // dashboard links and relations in one transaction. No log, message or cache follows.
  void AcquisitionCreate(const ctx::Context& c, const std::string& project, json::object doc);
  // Deletes the model as the data acquisition's Delete "table" does: row, links,
  // relations, per-asset rows, its dashboards with every reference to them, then its role
  // entries; its record table and archive copy stay. Every instance forgets the model.
  void AcquisitionDelete(const ctx::Context& c, const std::string& project, const std::string& id);

  // Driver lookups, data points, commands and statistics (QueryDeviceByDriverAndGroupId,
  // FindTagByID, StatsQuery, ...).
  const Devices& devices() const;
  // Parent and child models and their relations (GetChildTable, GetTableRelations, ...).
  const Relations& relations() const;

  const Settings& settings() const { return settings_; }
  const Deps& deps() const { return deps_; }

 private:
  struct Pieces;
  Settings settings_;
  Deps deps_;
  std::unique_ptr<Pieces> pieces_;
};

}  // namespace model::logic
