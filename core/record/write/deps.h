// What the record writes are built from: the stores, the reads and the services they use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/record/write/input_param.h"
#include "lib/cache/change_notices.h"
#include "lib/util/time_value.h"

namespace background {
class Executor;
}
namespace cache {
class RecordCache;
}
namespace flow::logic {
class Triggers;
}
namespace media_library::logic {
class MediaLibrary;
}
namespace model::store {
class Reads;
}
namespace mq {
class MQ;
}
namespace record::query::logic {
class Records;
}
namespace oplog::logic {
class Writer;
}
namespace platform::ops {
class Operations;
}
namespace record::store {
class Reads;
}
namespace record::write::store {
class TableData;
}
namespace role::store {
class AdminCheck;
}
namespace permission::logic {
class TableData;
}
namespace user::store {
class Reads;
}
namespace user::face {
class ActingUsers;
}

namespace record::write::logic {

// Collaborators; those marked "may be null" leave their step out.
struct Deps {
  std::shared_ptr<store::TableData> store;
  std::shared_ptr<const record::store::Reads> reads;
  std::shared_ptr<const model::store::Reads> models;
  std::shared_ptr<const permission::logic::TableData> permissions;
  std::shared_ptr<const user::store::Reads> users;  // may be null: no login context rebuilt
  // The acting user's administrator flag; may be null: read from the store on every write.
  std::shared_ptr<const user::face::ActingUsers> acting;
  // The administrator check the role store offers; may be null: the check over the
  // store's client.
  std::shared_ptr<const role::store::AdminCheck> admins;
  // Announces the user-department links a department record's write changed.
  cache::ChangeAnnouncer changes;
  std::shared_ptr<const oplog::logic::Writer> log;   // may be null: no operation log
  std::shared_ptr<mq::MQ> mq;                        // may be null: no broker messages
  std::shared_ptr<cache::RecordCache> record_cache;  // may be null: nothing to forget
  // The process cache of the models (and the log settings) that change notices keep true;
  // may be null: each write reads them.
  std::shared_ptr<cache::ChangeNotices> notices;
  std::shared_ptr<const flow::logic::Triggers> flows;  // may be null: no flows
  std::shared_ptr<background::Executor> background;    // runs the flow starts
  // The data service's proxy of data-source models; may be null: such models are refused.
  std::shared_ptr<platform::ops::Operations> platform;
  // The media library that removes a deleted record's attachment files; may be null: the
  // files stay and each path is logged.
  std::shared_ptr<const media_library::logic::MediaLibrary> media;
  // The record reads as the front end gets them (relations, labels, focus, decoded
  // settings), which a delete's notices, log and flows carry; may be null: they carry the
  // record as stored.
  std::shared_ptr<const record::query::logic::Records> shown;
  std::string root_user;  // `UserName` of the "Root" settings block
  // `WriteTimeout` of the "Flow" settings: the seconds a delete's storage steps may take
  // once it has begun; unset or not positive means 60.
  int64_t write_timeout = 0;
  util::timex::Clock clock = util::timex::SystemNow;
};

// The write of a project's model records, for the steps that need no more of it.
InputParam ModelScope(const std::string& project, const std::string& table, const std::string& user_id = {});

}  // namespace record::write::logic
