// The archived log: searched and read by the log's own rules (what a reader may see, the
// rewritten filters, the columns a key may name), restored into the log and deleted.
#include <optional>

#include "core/frame/errors.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "core/oplog/entries/reads.h"
#include "core/oplog/logic.h"
#include "lib/db/client.h"
#include "lib/entity/row.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace log_retention::logic {

ArchivedList CycleLogic::QueryArcLogs(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                      db::QueryOption* option) const {
  oplog::logic::LogList list = deps_.archived->Query(c, project, user_id, option);
  return {list.count, std::move(list.entries)};
}

json::object CycleLogic::Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             const std::string& id) const {
  try {
    return deps_.archived->Get(c, project, user_id, id);
  } catch (const errors::ResponseError& e) {
    if (e.code() == frame::codes::kNoRow) return {};  // no such entry
    throw;
  }
}

void CycleLogic::RestoreLogByID(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                const std::string& id) const {
  if (Get(c, project, user_id, id).empty()) {
    throw errors::New(format::Sprintf("根据ID：[%s] 获取到的归档信息为空", id));
  }
  std::optional<entity::Row> archived = deps_.store->ReadArchived(c, project, id);
  if (!archived) throw errors::New(format::Sprintf("根据ID：[%s] 获取到的归档信息为空", id));
  entity::Row& entry = *archived;
  // Completed as the log completes a new entry; a restore moves an entry and adds none,
  // so the count limit and the save rule do not apply.
  if (entry.Text("user").empty()) entry.Set("user", deps_.root_user);
  entry.Set("level", oplog::logic::GetLogLevelByType(c, project, entry.Text("type"), *deps_.store->db()));
  try {
    deps_.store->Restore(c, project, entry);
  } catch (const std::exception& e) {
    logger::Errorf("恢复归档信息错误: %s", e.what());
    throw;
  }
}

void CycleLogic::DeleteArcLogByID(const ctx::Context& c, const std::string& project, const std::string& id) const {
  deps_.store->DeleteArchived(c, project, id);
}

}  // namespace log_retention::logic
