/*
 * Keeps a project's retention plans and moves its log entries between the log table and the
 * archive table. Archiving goes by pages: ReadPage gives the newest ids, ArchiveLogsTx moves them,
 * and the next read finds those that follow. When a move fails, RepairArchive takes the wrapped
 * error and tells whether another try makes sense. Restore is the way back, fed by ReadArchived.
 * Plan writes don't announce themselves, so whoever changes a plan also has to call AnnouncePlan
 * for other instances to hear of it.
 */
#include "core/log_retention/store.h"

#include "core/frame/errors.h"
#include "core/log_retention/errors.h"
#include "core/oplog/reads.h"
#include "lib/cache/change_notices.h"
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace log_retention::store {

namespace {

const entity::Schema& Kind() { return entity::CycleConfig(); }
const entity::Schema& LogKind() { return entity::LogSchema(); }

db::QueryOption ByIds(const std::vector<std::string>& ids) {
  json::array list;
  for (const auto& id : ids) list.emplace_back(id);
  db::QueryOption q;
  q.filter = json::object{{"id", json::object{{"$in", std::move(list)}}}};
  return q;
}

// Takes over the condition alone: sort, limit, skip and projection of a caller's option are left
// behind.
db::QueryOption Where(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

// "createTime" texts of a condition document read as local times.
void ReadCreateTimes(json::object& filter) {
  json::value* created = filter.if_contains("createTime");
  // Just the operator form, such as {"$gte": "..."}, is rewritten; a bare text stays as it came,
  // and so do operands that aren't texts.
  if (!created || !created->is_object()) return;
  for (auto& member : created->get_object()) {
    if (!member.value().is_string()) continue;
    const std::string text(member.value().get_string());
    util::timex::ParseFailure failure;
    // The layout is picked from the text itself and the result written back in one fixed layout,
    // so the condition doesn't depend on how the request spelled its time. An unreadable text
    // refuses the request with a 400.
    const auto t = util::timex::TryParse(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local(), &failure);
    if (!t) {
      throw errors::Wrap400Err(std::make_exception_ptr(errors::New(failure.message)), frame::codes::kBadTimeText);
    }
    member.value() = json::string(util::timex::Format(*t, util::timex::Layout(util::timex::kDateTimeLayout)));
  }
}

}  // namespace

// Names are checked per task type within a project, so a clean plan and an archive plan may share
// one. On creation own_id is empty and a single match refuses; on an edit the plan's own row is
// passed over, or it couldn't keep its name.
void Cycle::CheckName(const ctx::Context& c, const std::string& project, const std::string& name,
                      const std::string& task_type, const std::string& own_id) const {
  if (util::loose::HasSpecialCharacter(name)) throw errors::New("配置名称存在特殊字符");
  db::Holder h;
  h.type = &Kind().Table();
  db::QueryOption q = Where(json::object{{"name", name}, {"task_type", task_type}});
  q.project = json::object{{"id", 1}};
  db_->FindFilter(c, project, Kind().TableName(), std::move(q), &h);
  for (const auto& row : h.rows) {
    if (own_id.empty() || row.Text("id") != own_id) {
      throw errors::New(format::Sprintf("配置名称(%s)已存在，请重新定义", name));
    }
  }
}

void Cycle::CreateCron(const ctx::Context& c, const std::string& project, entity::Row* row) const {
  if (!row) throw errors::New400Response(codes::kBlankPlan, "定时任务配置为空");
  std::vector<db::Record> rows{{*row, &Kind().Table()}};
  db_->Save(c, project, Kind().TableName(), &rows);
  *row = std::move(rows.front().row);
}

std::pair<int64_t, std::vector<entity::Row>> Cycle::QueryCron(const ctx::Context& c, const std::string& project,
                                                              db::QueryOption option) const {
  ReadCreateTimes(option.filter);
  // Without a projection these columns are read. Requests say "type" but the column is "types", so
  // the name is exchanged below; id and name are added in each case.
  if (option.project.empty()) {
    for (const char* key : {"cycle", "cycle_type", "clean_archive", "time_config", "task_type", "types", "disabled",
                            "duration", "lastEdit"}) {
      option.project[key] = 1;
    }
  }
  if (option.project.contains("type")) {
    option.project.erase("type");
    option.project["types"] = 1;
  }
  option.project["id"] = 1;
  option.project["name"] = 1;
  db::Holder h;
  h.type = &Kind().Table();
  const int64_t count = db_->FindFilter(c, project, Kind().TableName(), std::move(option), &h);
  return {count, std::move(h.rows)};
}

entity::Row Cycle::GetCron(const ctx::Context& c, const std::string& project, const std::string& id) const {
  entity::Row row;
  db_->FindByID(c, project, Kind().TableName(), id, &row, &Kind().Table());
  return row;
}

void Cycle::UpdateCron(const ctx::Context& c, const std::string& project, const entity::Row& row) const {
  db_->Transaction([&](db::SimpleClient& tx) {
    tx.UpdateOne(c, project, Kind().TableName(), db::Record{row, &Kind().Table()});
  });
}

void Cycle::PutBack(const ctx::Context& c, const std::string& project, const entity::Row& row) const {
  db_->ReplaceModel(c, project, Kind().TableName(), db::Record{row, &Kind().Table()});
}

void Cycle::DeleteCron(const ctx::Context& c, const std::string& project, const std::string& id) const {
  db_->DeleteByID(c, project, Kind().TableName(), id);
}

std::vector<std::string> Cycle::DeleteMany(const ctx::Context& c, const std::string& project,
                                           db::QueryOption option) const {
  // Refuses before touching the database unless the filter has a non-empty list of texts under
  // name.$in and a non-empty task_type, so a loose filter can't remove plans wholesale. Other
  // conditions in it still narrow the choice.
  const json::value* names = option.filter.if_contains("name");
  const json::value* in = names && names->is_object() ? names->get_object().if_contains("$in") : nullptr;
  const json::value* task = option.filter.if_contains("task_type");
  const bool texts = in && in->is_array() && !in->get_array().empty() &&
                     std::all_of(in->get_array().begin(), in->get_array().end(), [](const json::value& v) { return v.is_string(); });
  if (!texts || !task || !task->is_string() || task->get_string().empty()) throw errors::New("删除参数错误");
  std::vector<std::string> ids;
  db_->Transaction([&](db::SimpleClient& tx) {
    // Cleared so that a body run a second time wouldn't report ids from the first. The delete then
    // goes by the ids just read, which are the ones returned.
    ids.clear();
    db::Holder h;
    h.type = &Kind().Table();
    db::QueryOption read = Where(option.filter);
    read.project = json::object{{"id", 1}};
    tx.FindMany(c, project, Kind().TableName(), std::move(read), &h);
    for (const auto& row : h.rows) ids.push_back(row.Text("id"));
    if (!ids.empty()) tx.DeleteFilter(c, project, Kind().TableName(), ByIds(ids));
  });
  return ids;
}

std::pair<int64_t, int64_t> Cycle::CleanOnce(const ctx::Context& c, const std::string& project, bool clean_archive,
                                             const db::QueryOption& option) const {
  // A delete needs a condition: "every entry" is a condition that every id meets.
  db::QueryOption q = Where(option.filter.empty() ? json::object{{"id", {{"$ne", ""}}}} : option.filter);
  // One condition serves both tables, as the archive is created with the log's columns. The second
  // count is 0 when clean_archive is off.
  const int64_t n = oplog::store::DeleteEntries(c, *db_, project, q);
  if (!clean_archive) return {n, 0};
  const int64_t archived = db_->DeleteFilter(c, project, kArchiveTable, q);
  return {n, archived};
}

int64_t Cycle::CountLogs(const ctx::Context& c, const std::string& project, const db::QueryOption& option) const {
  return db_->Count(c, project, LogKind().TableName(), Where(option.filter), &LogKind().Table());
}

std::vector<std::string> Cycle::ReadPage(const ctx::Context& c, const std::string& project,
                                         const db::QueryOption& option) const {
  db::QueryOption q = Where(option.filter);
  q.sort = json::object{{"time", -1}};
  q.limit = kPageSize;
  // The skip stays 0 because archived entries leave the log: once a page has been moved, the same
  // read brings the next newest ones.
  q.skip = 0;
  q.project = json::object{{"id", 1}};
  db::Holder h;
  h.type = &LogKind().Table();
  db_->FindFilter(c, project, LogKind().TableName(), std::move(q), &h);
  std::vector<std::string> ids;
  ids.reserve(h.rows.size());
  for (const auto& row : h.rows) ids.push_back(row.Text("id"));
  return ids;
}

void Cycle::ArchiveLogsTx(const ctx::Context& c, const std::string& project,
                          const std::vector<std::string>& ids) const {
  if (ids.empty()) return;
  const auto archive = [&] {
    db_->Transaction([&](db::SimpleClient& tx) {
      // The batches share one transaction, so a failure in a late one undoes the earlier ones too.
      // With 5 ids and a batch size of 2, say, they start at 0, 2 and 4, and the min keeps the
      // last to one id.
      for (size_t from = 0; from < ids.size(); from += kBatchSize) {
        const std::vector<std::string> batch(ids.begin() + from, ids.begin() + std::min(ids.size(), from + kBatchSize));
        // Copy comes before delete, since the copy reads from the log table.
        tx.CopyFilter(c, project, LogKind().TableName(), kArchiveTable, LogKind().Table(), ByIds(batch));
        oplog::store::DeleteEntries(c, tx, project, ByIds(batch));
        AfterBatch(from / kBatchSize);
      }
    });
  };
  // The inner step logs the original error, and the outer one gives it the write code for the
  // caller. RepairArchive unwraps that code to reach the cause.
  errors::WithCodeOn<std::exception>(errors::codes::kWriteFailed, [&] {
    errors::Noted(archive, [](const std::exception& e) { logger::Errorf("归档日志失败: %s", e.what()); });
  });
}

// Gives true when CheckErrAndCreate leaves no error, and also when what is left is an unknown
// column. Another error, or a throw while mending the table, gives false.
bool Cycle::RepairArchive(const ctx::Context& c, const std::string& project, std::exception_ptr failure) const {
  // The cause under the wrapped code is what names the missing store.
  try {
    std::rethrow_exception(failure);
  } catch (const errors::ResponseError& e) {
    if (e.err()) failure = e.err();
  } catch (const std::exception&) {
    // Unwrapped already: the failure is its own cause.
  }
  try {
    const std::exception_ptr left = db_->CheckErrAndCreate(c, project, kArchiveTable, LogKind().Table(), failure);
    if (!left) return true;
    try {
      std::rethrow_exception(left);
    } catch (const std::exception& e) {
      return errors::Is(e, db::ErrUnknownColumn);
    }
  } catch (const std::exception& e) {
    logger::Errorf("更新表%s失败: %s", std::string(kArchiveTable), e.what());
    return false;
  }
}

std::optional<entity::Row> Cycle::ReadArchived(const ctx::Context& c, const std::string& project,
                                               const std::string& id) const {
  db::Holder h;
  h.type = &LogKind().Table();
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  db_->FindFilter(c, project, kArchiveTable, std::move(q), &h);
  if (h.rows.empty()) return std::nullopt;
  return std::move(h.rows.front());
}

void Cycle::Restore(const ctx::Context& c, const std::string& project, const entity::Row& entry) const {
  db_->Transaction([&](db::SimpleClient& tx) {
    // Both steps share a transaction, so a failure can't leave the entry in both tables or in
    // neither. The row is written as handed in, so it should be the full one from ReadArchived.
    oplog::store::PutBackEntryByTx(c, tx, project, entry);
    tx.DeleteByID(c, project, kArchiveTable, entry.Text("id"));
  });
}

void Cycle::DeleteArchived(const ctx::Context& c, const std::string& project, const std::string& id) const {
  db_->Transaction([&](db::SimpleClient& tx) { tx.DeleteByID(c, project, kArchiveTable, id); });
}

void Cycle::AnnouncePlan(const std::string& project, const std::string& id) const {
  // The notice names the plan and doesn't carry it, so it belongs after the write: an instance
  // that reads the plan on hearing it must find the new row.
  cache::AnnounceChange(redis_.get(), nullptr, project, kPlanNotice, id);
}

}  // namespace log_retention::store
