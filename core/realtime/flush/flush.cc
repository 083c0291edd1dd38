#include "core/realtime/flush/flush.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/realtime/hub/event.h"
#include "core/realtime/hub/hub.h"
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"

namespace realtime::flush {
namespace {

std::string PointKey(const PendingPoint& p) { return p.project + "|" + p.table + "|" + p.record + "|" + p.tag; }

// Whether the database refused the statement itself (a missing table or column, a value
// the column does not take), as against a store that is away: a held-back BEGIN meets a
// lost connection only at the record's savepoint.
bool Refused(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const errors::ResponseError& r) {
    return (r.code() == 100030001 || r.code() == 100030002) && !db::IsConnectionLoss(e);
  } catch (const std::exception&) {
    return false;  // a failure that carries no answer is the store's, not the statement's
  }
}

json::value ToJson(const PointValue& v) {
  return std::visit(
      [](const auto& x) -> json::value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, entity::Time>) {
          return x.UnixMilli();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return json::string(x);
        } else {
          return x;
        }
      },
      v.value);
}

// One record's update of a run: the columns and the entries behind them (their places in
// the run's list of points or records).
struct RecordWrite {
  std::string project, table, record;
  entity::Row row;
  std::vector<size_t> entries;
};

// Runs each record's update under a savepoint, `batch` records per transaction. A refused
// record is logged and dropped; a transaction that fails otherwise puts its records back.
// Drops the committed records' cached copies, then calls done(write) for each.
template <class Back, class Done>
void WriteBatches(db::Client& db, CachedRecords* cached, std::vector<RecordWrite>& writes, size_t batch,
                  const char* one_failed, const char* all_failed, Back back, Done done) {
  const ctx::Context c;
  for (size_t from = 0; from < writes.size(); from += batch) {
    const size_t to = std::min(writes.size(), from + batch);
    std::vector<char> refused(to - from, 0);
    try {
      db.Transaction([&](db::SimpleClient& tx) {
        for (size_t i = from; i < to; ++i) {
          auto& w = writes[i];
          try {
            tx.Savepoint([&](db::SimpleClient& sp) { sp.Update(c, w.project, w.table, w.record, db::Record{w.row}); });
          } catch (...) {
            const auto err = std::current_exception();
            if (!Refused(err)) throw;
            logger::Warnf(one_failed, w.project, w.table, w.record, errors::Text(err));
            refused[i - from] = 1;
          }
        }
      });
    } catch (...) {
      logger::Warnf(all_failed, errors::Text(std::current_exception()));
      for (size_t i = from; i < to; ++i) {
        if (!refused[i - from]) back(writes[i]);
      }
      continue;
    }
    if (cached) {
      std::map<std::pair<std::string, std::string>, std::vector<std::string>> written;  // (project, table) -> ids
      for (size_t i = from; i < to; ++i) {
        if (!refused[i - from]) written[{writes[i].project, writes[i].table}].push_back(writes[i].record);
      }
      for (const auto& [where, ids] : written) cached->Forget(where.first, where.second, ids);
    }
    for (size_t i = from; i < to; ++i) {
      if (!refused[i - from]) done(writes[i]);
    }
  }
}

}  // namespace

Flusher::Flusher(std::shared_ptr<db::Client> db, std::shared_ptr<Pending> pending, std::shared_ptr<hub::Hub> hub,
                 size_t batch, std::shared_ptr<Turns> turns, std::shared_ptr<CachedRecords> cached)
    : db_(std::move(db)), pending_(std::move(pending)), hub_(std::move(hub)), batch_(std::max<size_t>(1, batch)),
      turns_(std::move(turns)), cached_(std::move(cached)) {}

void Flusher::RunAll() { Run(std::numeric_limits<int64_t>::max()); }

void Flusher::Run(int64_t now) {
  std::lock_guard lock(run_mu_);
  std::optional<std::set<std::string>> mine;
  if (turns_) {
    mine.emplace();
    for (const std::string& project : pending_->DueProjects(now)) {
      if (turns_->Mine(project)) mine->insert(project);
    }
    if (mine->empty()) return;
  }
  DueEntries due = pending_->Take(now, mine ? &*mine : nullptr);
  if (due.empty()) return;
  DueEntries back;
  WritePoints(std::move(due.points), back);
  WriteRecords(std::move(due.records), back);
  if (!back.empty()) pending_->PutBack(std::move(back));
}

void Flusher::WritePoints(std::vector<PendingPoint> points, DueEntries& back) {
  // One update per record: its new values merged, in the order of their points.
  std::vector<RecordWrite> writes;
  std::vector<std::string> keys(points.size());
  std::unordered_map<std::string, size_t> at;
  at.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    PendingPoint& p = points[i];
    keys[i] = PointKey(p);
    const auto it = last_.find(keys[i]);
    if (it != last_.end() && it->second == p.value) continue;
    // The point's key up to its tag names its record.
    auto [slot, added] = at.try_emplace(keys[i].substr(0, keys[i].size() - p.tag.size()), writes.size());
    if (added) writes.push_back({p.project, p.table, p.record, {}, {}});
    auto& w = writes[slot->second];
    w.row.Set(p.column, p.value.value);
    w.entries.push_back(i);
  }
  WriteBatches(
      *db_, cached_.get(), writes, batch_, "存储项目 %s 表 %s 设备(%s)的数据点值到记录失败:%s", "批量存储设备的数据点值到记录失败:%s",
      [&](RecordWrite& w) {
        for (size_t i : w.entries) back.points.push_back(std::move(points[i]));
      },
      [&](RecordWrite& w) {
        json::object told;
        if (hub_ || turns_) {
          told["tableDataId"] = w.record;
          told["tableId"] = w.table;
          told["uid"] = w.record;
        }
        for (size_t i : w.entries) {
          if (hub_ || turns_) told[points[i].column] = ToJson(points[i].value);
          last_.insert_or_assign(std::move(keys[i]), std::move(points[i].value));
        }
        if (turns_) turns_->Written(w.project, told);
        if (hub_) hub_->Publish(hub::Kind::kTableData, w.project, std::make_shared<const hub::Event>(std::move(told), false));
      });
}

void Flusher::WriteRecords(std::vector<PendingRecord> records, DueEntries& back) {
  std::vector<RecordWrite> writes;
  for (size_t i = 0; i < records.size(); ++i) {
    const PendingRecord& r = records[i];
    if (r.members.empty()) continue;  // nothing to set
    RecordWrite w{r.project, r.table, r.record, {}, {i}};
    for (const auto& [k, v] : r.members) w.row.Set(k, v);
    writes.push_back(std::move(w));
  }
  WriteBatches(
      *db_, cached_.get(), writes, batch_, "存储项目 %s 表 %s 设备(%s)的更新通信时间到记录失败:%s",
      "批量存储设备的更新通信时间到记录失败:%s",
      [&](RecordWrite& w) {
        for (size_t i : w.entries) back.records.push_back(std::move(records[i]));
      },
      [](RecordWrite&) {});
}

}  // namespace realtime::flush
