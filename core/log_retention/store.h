// The data access of log retention: the plans of table "cron", the clean and the archive
// of the operation log ("log" into "log_archive", a page per transaction), the read, restore
// and delete of archived entries, and the notice of a plan written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace redisdb {
class Client;
}

namespace log_retention::store {

inline constexpr std::string_view kArchiveTable = "log_archive";
// The kind of the change notice of a plan written ({"project", "kind", "id": the plan's}).
inline constexpr std::string_view kPlanNotice = "logRetentionPlan";
inline constexpr int64_t kPageSize = 50000;
inline constexpr size_t kBatchSize = 1000;

class Cycle {
 public:
  Cycle(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis)
      : db_(std::move(db)), redis_(std::move(redis)) {}
  virtual ~Cycle() = default;

  // Plain errors: "配置名称存在特殊字符", "配置名称(%s)已存在，请重新定义". A plan of the same
  // name and task type whose id is `own_id` (an update's own plan) is no conflict.
  void CheckName(const ctx::Context& c, const std::string& project, const std::string& name,
                 const std::string& task_type, const std::string& own_id = "") const;
  // Inserts the row (a new id when it has none; creation and last-edit times now); the
  // project database and table are made when missing.
  void CreateCron(const ctx::Context& c, const std::string& project, entity::Row* row) const;
  // "createTime" texts of the filter read as local times (400/frame::codes::kBadTimeText); the
  // default projection when none; "id" and "name" always. No table: no rows.
  std::pair<int64_t, std::vector<entity::Row>> QueryCron(const ctx::Context& c, const std::string& project,
                                                         db::QueryOption option) const;
  // An empty row when there is none; a missing table is 400/errors::codes::kNotFound.
  entity::Row GetCron(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // Writes the members the row sets, in one transaction.
  void UpdateCron(const ctx::Context& c, const std::string& project, const entity::Row& row) const;
  // Writes every column of the row back (the undo of a create or update).
  void PutBack(const ctx::Context& c, const std::string& project, const entity::Row& row) const;
  void DeleteCron(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // The plans of the filter's "name" {"$in": texts} and "task_type" text, in one
  // transaction; answers the ids deleted. Plain error "删除参数错误" for another filter.
  std::vector<std::string> DeleteMany(const ctx::Context& c, const std::string& project,
                                      db::QueryOption option) const;

  // Deletes by the option's filter from "log" and, with `clean_archive`, from the archive.
  std::pair<int64_t, int64_t> CleanOnce(const ctx::Context& c, const std::string& project, bool clean_archive,
                                        const db::QueryOption& option) const;
  // How many entries of "log" the filter selects.
  int64_t CountLogs(const ctx::Context& c, const std::string& project, const db::QueryOption& option) const;
  // The ids of the newest page of entries the filter selects.
  std::vector<std::string> ReadPage(const ctx::Context& c, const std::string& project,
                                    const db::QueryOption& option) const;
  // Moves the entries in one transaction, 1,000 ids a batch: each batch copied into the
  // archive with every column (INSERT ... SELECT) and deleted from "log". Any failing
  // step moves none (400/errors::codes::kWriteFailed keeping the cause).
  virtual void ArchiveLogsTx(const ctx::Context& c, const std::string& project,
                             const std::vector<std::string>& ids) const;
  // Called inside the page's transaction after each batch (0, 1, ...): what throws here
  // rolls the page back. Tests fail a page this way.
  virtual void AfterBatch(size_t /*batch*/) const {}
  // After a failed page: makes the database and the archive table, or widens the table.
  // False when the failure was none of these (or the repair failed, logged).
  bool RepairArchive(const ctx::Context& c, const std::string& project, std::exception_ptr failure) const;

  // The archived entry of the id; none when there is none.
  std::optional<entity::Row> ReadArchived(const ctx::Context& c, const std::string& project,
                                          const std::string& id) const;
  // One transaction: the entry into "log" (replacing one of its id) and out of the archive.
  void Restore(const ctx::Context& c, const std::string& project, const entity::Row& entry) const;
  void DeleteArchived(const ctx::Context& c, const std::string& project, const std::string& id) const;

  // Tells every instance that the plan was written or deleted (after the commit), so that
  // each schedules it as it now stands. Without Redis only this instance holds plans.
  void AnnouncePlan(const std::string& project, const std::string& id) const;

  // May be null: every firing runs on this instance.
  const std::shared_ptr<redisdb::Client>& redis() const { return redis_; }

  const std::shared_ptr<db::Client>& db() const { return db_; }

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<redisdb::Client> redis_;
};

}  // namespace log_retention::store
