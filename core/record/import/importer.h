// The importer behind the face of logic.h.
#pragma once

#include <memory>
#include <string>

#include "core/record/import/logic.h"
#include "lib/xlsx/limits.h"

namespace db {
class Client;
}
namespace model::store {
class Reads;
}
namespace oplog::logic {
class Writer;
}
namespace permission::logic {
class TableData;
}
namespace record::store {
class Reads;
}
namespace role::store {
class AdminCheck;
}
namespace record::write::logic {
class Records;
}
namespace user::store {
class Reads;
}

namespace record::import::logic {

struct Deps {
  std::shared_ptr<db::Client> db;
  std::shared_ptr<const record::store::Reads> reads;
  std::shared_ptr<const model::store::Reads> models;
  std::shared_ptr<const record::write::logic::Records> writes;
  std::shared_ptr<const permission::logic::TableData> permissions;
  std::shared_ptr<const role::store::AdminCheck> admins;  // who may replace every record
  std::shared_ptr<const oplog::logic::Writer> log;     // may be null: no import log
  std::shared_ptr<const user::store::Reads> users;     // may be null: no user name in the log
  xlsx::Limits limits;
  std::string staging_folder;  // private staging of uploads; empty: the system's temporary folder
  std::string root_user;
  size_t create_batch = 200;  // records created per transaction
};

class TableDataImporter : public Importer {
 public:
  explicit TableDataImporter(Deps deps);
  json::object ImportExcel(const ctx::Context& c, const ImportParam& in) const override;

  const Deps& deps() const { return deps_; }

 private:
  Deps deps_;
};

}  // namespace record::import::logic
