// The system-variable logic behind the domain's face: the reads and the four writes with
// their checks, cache drops, change logs and "systemvariable" messages.
#pragma once

#include <memory>
#include <string>

#include "core/system_variable/logic.h"
#include "core/system_variable/store.h"

namespace cache {
class SystemVariableCache;
}
namespace mq {
class MQ;
}
namespace oplog::logic {
class Writer;
}

namespace system_variable::logic {

// Who writes: the acting user, the request's address and its type ("service" writes no
// log and sends no message).
struct Caller {
  std::string user_id;
  std::string remote_addr;
  std::string request_type = "user";
};

struct Deps {
  std::shared_ptr<store::SystemVariable> store;
  std::shared_ptr<const oplog::logic::Writer> log;      // may be null: no change log
  std::shared_ptr<mq::MQ> broker;                       // may be null: no message
  std::shared_ptr<cache::SystemVariableCache> cache;    // may be null: nothing to drop
};

class Variables : public SystemVariables {
 public:
  explicit Variables(Deps deps);

  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const override;
  Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const override;

  // Each refusal is a 400 naming its field ("id", "name", "uid", "type", "value"); an
  // unknown id is ErrNotFound. A refused write writes nothing.
  // Answers the stored document (with its id).
  json::object Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                      json::object doc) const;
  void Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              json::object doc) const;
  void Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
               json::object doc) const;
  void Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id) const;

 private:
  void CheckName(const ctx::Context& c, const std::string& project, const std::string& id,
                 const json::object& doc) const;
  void CheckUID(const ctx::Context& c, const std::string& project, const std::string& id,
                const json::object& doc) const;
  json::object Stored(const ctx::Context& c, const std::string& project, const std::string& id) const;
  void DropCache(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // The change log, then "systemvariable" with `content`, unless the caller is the service.
  void Announce(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& type,
                const std::string& id, const json::object& content, const json::object* old_data) const;

  Deps deps_;
};

}  // namespace system_variable::logic
