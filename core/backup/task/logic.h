// The task manager of "/core/taskmanager": the records of "task_manager" that backup and
// restore runs keep, their pause (which stops the running job of that very task) and
// resume (the "taskmanagerrun" message), and the list's query rewrite.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/backup/store.h"
#include "core/kit/record_store.h"

namespace mq {
class MQ;
}

namespace backup::task {

using Page = kit::RecordPage;

inline constexpr const char* kBackupType = "备份数据";
inline constexpr const char* kRestoreType = "还原数据";

// The filter's "startTime" operands read as local times, the relation keys moved onto the
// columns they name ("creatorId" to "creator", with the creator's id and name projected).
void PrepareQuery(db::QueryOption& option);

class TaskManager {
 public:
  // `pause` stops the running backup or restore of the task (project, id), if it is that.
  using Pause = std::function<void(const std::string& project, const std::string& id)>;

  TaskManager(std::shared_ptr<const store::Records> store, std::shared_ptr<mq::MQ> mq, Pause pause);

  // Fills the document's id when it has none.
  void Create(const ctx::Context& c, const std::string& project, json::object& doc) const;
  // Writes what the document sets; an id no task has writes nothing.
  void Update(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  // Writes every field but the start time, which stays as stored.
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  // {} for an id no task has.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const;
  Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

  // A running job's progress: the progress alone, so a paused task stays paused.
  void Progress(const ctx::Context& c, const std::string& project, const std::string& id, double progress) const;

 private:
  // The pause and the resume that the change from the stored task to `doc` makes.
  void StatusChange(const ctx::Context& c, const std::string& project, const std::string& id,
                    const json::object& stored, const json::object& doc) const;

  std::shared_ptr<const store::Records> store_;
  std::shared_ptr<mq::MQ> mq_;
  Pause pause_;
};

}  // namespace backup::task
