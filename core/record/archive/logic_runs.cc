// The one-time archive and clean runs, in pages of ids and batches of one transaction each,
// and the restore of one archived record.
#include <exception>

#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/oplog/face/audit.h"
#include "core/permission/face/view_scope.h"
#include "core/permission/logic.h"
#include "core/record/errors.h"
#include "core/record/query/logic.h"
#include "core/record/write/logic.h"
#include "core/record/archive/logic_impl.h"
#include "core/role/reads.h"
#include "lib/entity/kinds.h"
#include "lib/entity/row.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/numbers.h"
#include "lib/util/periods.h"
#include "lib/util/time_text.h"

namespace record::archive::logic {

namespace {

std::string Text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The filter of a run without its model key; the model id when it named one as text.
std::string TakeModel(json::object& filter) {
  // The id is read before the key is erased. A table value that is not text is erased as well and
  // gives an empty id, for which Model finds nothing, so the run ends without touching a record.
  std::string model = Text(filter, "table");
  filter.erase("table");
  return model;
}

std::string NowText(const util::timex::Clock& clock) {
  return util::timex::LocalClockText(
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock())),
      "%Y-%m-%d %H:%M:%S");
}

}  // namespace

// Members are initialised in declaration order, deps_ before runner_, so the worker count is read
// from deps_ after the argument has been moved from.
TableData::TableData(Deps deps) : deps_(std::move(deps)), runner_(deps_.workers) {}

TableData::~TableData() { Close(); }

// Runs twice when the module is torn down, once from the module's destructor and once from this
// class's own, so each step has to tolerate a repeat.
void TableData::Close() {
  {
    std::lock_guard lock(pause_mu_);
    // Set under the mutex PauseFor waits on; otherwise a waiter between its test and its sleep
    // could miss the notification. The pauses are ended before the runner is closed because a
    // retried job may be pausing on one of its workers.
    closing_ = true;
  }
  paused_.notify_all();
  runner_.Close();
}

void TableData::WaitIdle() const { runner_.WaitIdle(); }

void TableData::InstantArchive(Run run) const { Queue(std::move(run), /*archive=*/true, nullptr); }

void TableData::InstantClean(Run run) const { Queue(std::move(run), /*archive=*/false, nullptr); }

void TableData::Queue(Run run, bool archive, Token token) const {
  // Built before run is moved into the closure, as "project/model". The closure owns both run and
  // token, so the token is released when the runner destroys the closure, whether or not it ran.
  const std::string key = run.project + "/" + Text(run.query.filter, "table");
  runner_.Post(key, [this, run = std::move(run), archive, token = std::move(token)](const Runner::Going& going) {
    if (archive) {
      ArchiveRun(run, going);
    } else {
      CleanRun(run, going);
    }
  });
}

bool TableData::IsRootOrAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  if (!deps_.root_user.empty() && user_id == deps_.root_user) return true;
  return deps_.admins->IsAdmin(c, project, user_id);
}

std::optional<json::object> TableData::Model(const ctx::Context& c, const std::string& project,
                                             const std::string& id) const {
  // An empty id is answered without a query, and the one-time runs take the missing model as a
  // reason to stop.
  if (id.empty()) return std::nullopt;
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  q.project = json::object{{"schema", 1}, {"function", 1}, {"permission", 1}, {"creator", 1}};
  std::vector<entity::Row> rows;
  deps_.models->Query(c, project, q, &rows);
  if (rows.empty()) return std::nullopt;
  return entity::TableSchema().FromEntity(rows.front());
}

std::vector<std::string> TableData::SelectIds(const Run& run, const json::object& model, const json::object& filter,
                                              const std::string& after, bool archive, bool edit) const {
  const ctx::Context c;
  db::QueryOption option;
  option.filter = filter;
  if (!after.empty()) {
    json::object page{{"id", json::object{{"$gt", after}}}};
    // The page condition is joined with $and rather than written into the filter, because the
    // caller may already restrict id and setting the key again would lose that restriction.
    option.filter = option.filter.empty() ? page : json::object{{"$and", json::array{option.filter, page}}};
  }
  // The ascending order makes the last id of a page its highest, which CleanRun depends on when it
  // passes that id back as after.
  option.sort = json::object{{"id", 1}};
  option.project = json::object{{"id", 1}};
  option.limit = static_cast<int64_t>(deps_.batch);
  // The root user and admins skip the narrowing. For others a false from NarrowToEdit returns an
  // empty page, which the calling loop reads as the end of the selection.
  if (edit && !IsRootOrAdmin(c, run.project, run.user_id)) {
    permission::logic::ViewScopeInput scope{run.project, run.user_id, deps_.root_user, model,
                                            json::Marshal(option.ToJson())};
    if (!permission::logic::NarrowToEdit(*deps_.permissions, *deps_.db, c, scope, option)) return {};
  }
  record::query::logic::QueryParam in;
  in.project = run.project;
  in.user_id = run.user_id;
  in.table_id = Text(model, "id");
  // Serialised after the narrowing and before the move, so the text and the structured query
  // describe the same selection.
  in.query_string = json::Marshal(option.ToJson());
  in.query = std::move(option);
  in.archive = archive ? "true" : "";
  std::vector<std::string> ids;
  for (const auto& record : deps_.records->Query(c, in).records) {
    if (std::string id = Text(record, "id"); !id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

void TableData::WriteLog(const Run& run, const std::string& type, const std::string& diff) const {
  const ctx::Context c;
  json::object entry{{"type", type}, {"message", type}, {"diff", diff}, {"user", json::object{{"id", run.user_id}}},
                     {"remoteAddr", run.remote_addr}};
  if (deps_.audit) deps_.audit->Record(c, run.project, std::move(entry));
}

void TableData::ArchiveRun(const Run& run, const Runner::Going& going) const {
  const ctx::Context c;
  // Works on a copy, because the run is const and its model key must not reach the record query as
  // a condition.
  json::object filter = run.query.filter;
  const std::string model_id = TakeModel(filter);
  std::optional<json::object> model;
  try {
    model = Model(c, run.project, model_id);
  } catch (const std::exception& e) {
    logger::Errorf("查询表列表失败:%s", e.what());
    // Errors are logged and not thrown, since the caller was not made to wait for the run.
    return;
  }
  if (!model) return;
  try {
    // Done before the first batch, so the archive table is ready for the model's fields when
    // records arrive.
    deps_.moves->PrepareArchive(c, run.project, *model);
  } catch (const std::exception& e) {
    logger::Errorf("修改归档表结构错误:%s", e.what());
    return;
  }
  int64_t moved = 0;
  // Moved records leave the selection: each page starts again from the first id left.
  try {
    while (going()) {
      const std::vector<std::string> ids = SelectIds(run, *model, filter, "", false, true);
      if (ids.empty()) break;
      const int64_t batch = deps_.moves->Archive(c, run.project, *model, ids);
      moved += batch;
      // Ids that were selected but not moved would be selected again by the next page, so a batch
      // that moves nothing has to end the loop.
      if (batch == 0) break;
    }
  } catch (const std::exception& e) {
    logger::Errorf("存储归档表记录失败: %s", e.what());
  }
  // Also reached after a failure. With batches of 1000, an error in the third leaves moved at
  // 2000, and those records are still logged and audited.
  logger::Debugf("归档表记录 %s 条数: %d", model_id, moved);
  if (moved > 0) {
    WriteLog(run, "表记录归档", format::Sprintf("%s于%s一次性归档表记录%d条", run.user_id, NowText(deps_.clock), moved));
  }
}

void TableData::CleanRun(const Run& run, const Runner::Going& going) const {
  json::object filter = run.query.filter;
  const std::string model_id = TakeModel(filter);
  bool with_archive = false;
  if (const json::value* action = filter.if_contains("actionType"); action && action->is_string() &&
                                                                     action->get_string() == "retained") {
    // A retained clean without a duration gets no age condition here and runs on the filter as it
    // came.
    if (const json::value* duration = filter.if_contains("duration"); duration && !duration->is_null()) {
      double days = 0;
      try {
        days = util::number::GetFloat(*duration);
      } catch (const std::exception& e) {
        logger::Errorf("转换保留时长为数字失败:%s", e.what());
        // Going on without the cut-off would delete records the caller asked to keep, so an
        // unreadable duration ends the run.
        return;
      }
      const util::timex::Time now = util::timex::Time::Now(deps_.clock, util::timex::Zone::Local());
      const util::timex::Civil at = now.Fields();
      const util::timex::Time cut =
          util::period::GetFutureDayTimeSpecific(now, -static_cast<int64_t>(days), at.hour, at.minute, at.second);
      // Replaces any creation-time condition already in the filter. The insertion may move the
      // object's elements, so the action and duration pointers must not be used after it.
      filter["createTime_default"] = json::object{{"$lt", util::timex::FormatRFC3339(cut)}};
    }
  }
  // This key and the two erased below steer the run and are not meant as record conditions; left
  // in, they would take part in the selection. They are erased only after being read.
  filter.erase("actionType");
  if (const json::value* archive = filter.if_contains("hasArchive"); archive && archive->is_bool()) {
    with_archive = archive->get_bool();
  }
  filter.erase("hasArchive");
  filter.erase("duration");
  const ctx::Context c;
  std::optional<json::object> model;
  try {
    model = Model(c, run.project, model_id);
  } catch (const std::exception& e) {
    logger::Errorf("查询表记录信息失败:%s", e.what());
    return;
  }
  if (!model) return;
  int64_t removed = 0;
  // The deletes act within the caller's edit scope; each batch is one transaction.
  const auto clean = [&](bool archive) {
    // The table deleted from and the archive flag given to SelectIds must name the same side, or
    // ids found in one table would be deleted from the other.
    const std::string table = archive ? store::ArchiveTable(model_id) : model_id;
    std::string after;
    while (going()) {
      const std::vector<std::string> ids = SelectIds(run, *model, filter, after, archive, false);
      if (ids.empty()) return;
      db::QueryOption option;
      json::array list;
      for (const auto& id : ids) list.push_back(json::value(id));
      option.filter = json::object{{"id", json::object{{"$in", std::move(list)}}}};
      removed += deps_.writes->DeleteMany(c, run.project, table, run.user_id, std::move(option));
      // Advancing past the last id lets the loop end even when DeleteMany leaves some of the page
      // in place; starting again from the beginning would select those forever.
      after = ids.back();
    }
  };
  try {
    clean(false);
    // The live table goes first, and an exception there skips the archive pass too. Both passes
    // add to the same count, so batches removed before a failure are still audited.
    if (with_archive) clean(true);
  } catch (const std::exception& e) {
    logger::Errorf("删除表记录失败: %s", e.what());
  }
  if (removed > 0) {
    WriteLog(run, "表记录清除", format::Sprintf("%s于%s一次性清除表记录%d条", run.user_id, NowText(deps_.clock), removed));
  }
  logger::Debugf("%s", "删除归档表记录完成");
}

void TableData::Restore(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const json::object& request) const {
  const std::string table = Text(request, "tableId");
  if (table.empty()) throw errors::New400Response(codes::kArchiveNoModel, "%s", "传入参数表ID为空");
  const json::value* id = request.if_contains("id");
  if (!id || id->is_null()) throw errors::New400Response(codes::kArchiveNoRecord, "%s", "传入参数记录ID为空");
  // An id that is not text is used in its JSON form, so the number 42 looks up "42".
  const std::string record = id->is_string() ? std::string(id->get_string()) : json::Marshal(*id);
  std::optional<json::object> model = Model(c, project, table);
  if (!model) throw errors::NewResponseWithField(400, "id", frame::codes::kNoSuchModel, nullptr, "表ID %s 不存在", table);
  // Checked before PrepareArchive, so a caller refused here causes no change to the archive table.
  // Unlike the queued runs, failures in this method reach the caller as exceptions.
  deps_.permissions->CheckAdd(c, project, user_id, *model);
  deps_.moves->PrepareArchive(c, project, *model);
  if (!deps_.moves->Restore(c, project, *model, record)) throw errors::ErrNotFound;
}

}  // namespace record::archive::logic
