/*
 * Moves due entries from the pending store into the record tables and announces the point values
 * that were written. A run takes the entries, sorts them by project and hands each project to
 * WriteProject, which drops unchanged points, packs the rest into multi-row groups and makes one
 * write call. The values remembered in last_ decide what counts as unchanged, and they are updated
 * only for rows the write accepted. If a project's write fails as a whole, its entries go back to
 * the pending store. Events go out last, first to the turns and then to the hub.
 */
#include "core/realtime/flush/flush.h"

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/realtime/hub/hub.h"
#include "core/record/face/point_writes.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"

namespace realtime::flush {
namespace {

constexpr size_t kTrimAfter = 10000;  // entries of a run

// An unset value becomes null and a time becomes its Unix milliseconds; the other types pass
// through unchanged.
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

// The remembered value of the tag, looked for first at `hint`.
template <class Values>
auto Known(Values& values, const std::string& tag, size_t hint) {
  // When the order has not changed since the last run this is a single comparison. A wrong hint
  // costs only a scan, and a tag not yet remembered gives end().
  if (hint < values.size() && values[hint].first == tag) return values.begin() + static_cast<ptrdiff_t>(hint);
  return std::find_if(values.begin(), values.end(), [&](const auto& e) { return e.first == tag; });
}

// A record of a run, by the views of its model and id (the entries own the text).
struct RecordRef {
  std::string_view table, record;
  bool operator==(const RecordRef&) const = default;
};
struct RecordRefHash {
  size_t operator()(const RecordRef& r) const {
    return std::hash<std::string_view>{}(r.table) * 31 + std::hash<std::string_view>{}(r.record);
  }
};

// The groups of one project's write: the rows of one model and column set, at most `batch`
// a group, each row remembering what it writes (a record of points, or a record entry).
class Groups {
 public:
  explicit Groups(size_t batch) : batch_(batch) {}

  // The group the next row of (table, columns) goes to.
  size_t For(std::string_view table, const std::vector<std::string_view>& columns, bool points) {
    // Consecutive rows of one shape skip building the key. last_ starts at the largest size_t, so
    // the first call fails this test and goes to the map.
    if (last_ < groups_.size() && Same(last_, table, columns, points) && groups_[last_].size() < batch_) return last_;
    // The prefix keeps points and record entries in separate groups even if their columns agree.
    // The zero byte between names keeps the columns "ab","c" apart from "a","bc".
    std::string key(points ? "p" : "r");
    key.append(table);
    for (std::string_view c : columns) key.append(1, '\0').append(c);
    auto [it, added] = open_.try_emplace(std::move(key), groups_.size());
    // The map knows only the newest group of a shape; a full one stays in groups_ but gets no more
    // rows. With a batch of 2, the third row finds two rows in group 0 and opens group 1. The
    // caller must therefore append its row before asking again.
    if (added || groups_[it->second].size() >= batch_) {
      it->second = groups_.size();
      record::face::PointRows g;
      g.table = std::string(table);
      g.columns.assign(columns.begin(), columns.end());
      groups_.push_back(std::move(g));
      points_.push_back(points);
      rows_.emplace_back();
    }
    return last_ = it->second;
  }
  // The reference holds only until the next call of For, which may grow the vector and move the
  // groups.
  record::face::PointRows& group(size_t g) { return groups_[g]; }
  // What row r of group g writes: a place in the run's records of points or entries.
  std::vector<size_t>& sources(size_t g) { return rows_[g]; }
  bool points(size_t g) const { return points_[g]; }
  const std::vector<record::face::PointRows>& all() const { return groups_; }

 private:
  bool Same(size_t g, std::string_view table, const std::vector<std::string_view>& columns, bool points) const {
    const auto& have = groups_[g];
    return points_[g] == points && have.table == table && have.columns.size() == columns.size() &&
           std::equal(columns.begin(), columns.end(), have.columns.begin());
  }

  size_t batch_;
  size_t last_ = std::numeric_limits<size_t>::max();
  std::unordered_map<std::string, size_t> open_;
  std::vector<record::face::PointRows> groups_;
  std::vector<bool> points_;
  std::vector<std::vector<size_t>> rows_;
};

}  // namespace

// What a run took, by project: the places of its entries.
struct Flusher::Work {
  std::vector<PendingPoint> points;
  std::vector<PendingRecord> records;
  std::map<std::string, std::pair<std::vector<size_t>, std::vector<size_t>>> projects;
};

// A batch of 0 counts as 1. The hub and the turns may be null and are tested before use; the
// writes and the pending store are used without a test.
Flusher::Flusher(std::shared_ptr<record::face::PointWrites> writes, std::shared_ptr<Pending> pending,
                 std::shared_ptr<hub::Hub> hub, size_t batch, std::shared_ptr<Turns> turns)
    : writes_(std::move(writes)), pending_(std::move(pending)), hub_(std::move(hub)),
      batch_(std::max<size_t>(1, batch)), turns_(std::move(turns)) {}

// With the largest possible time, entries of any due time are taken.
void Flusher::RunAll() { Run(std::numeric_limits<int64_t>::max()); }

void Flusher::Run(int64_t now) {
  // One run at a time: last_ is read and updated throughout a run with no other lock in this code.
  std::lock_guard lock(run_mu_);
  // Left unset it means no restriction, and Take gets a null pointer. An empty set means that no
  // due project is ours, and the run ends before taking anything.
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
  Work work{std::move(due.points), std::move(due.records), {}};
  std::pair<std::vector<size_t>, std::vector<size_t>>* places = nullptr;
  const std::string* named = nullptr;  // the project of `places`: entries come in runs of one project
  // Looks a project up only when the name changes: entries of A, A, B cost two lookups. The kept
  // pointer stays valid because inserting into a std::map does not move its elements.
  const auto of = [&](const std::string& project) {
    if (!named || *named != project) places = &work.projects[project], named = &project;
    return places;
  };
  for (size_t i = 0; i < work.points.size(); ++i) of(work.points[i].project)->first.push_back(i);
  for (size_t i = 0; i < work.records.size(); ++i) of(work.records[i].project)->second.push_back(i);
  // Counted now because the vectors are emptied before the number is used.
  const size_t taken = work.points.size() + work.records.size();
  {
    DueEntries back;
    for (const auto& [project, _] : work.projects) WriteProject(project, work, back);
    if (!back.empty()) pending_->PutBack(std::move(back));
    // Swapping with a temporary releases the storage at the end of the statement, where clear()
    // would keep the capacity. It has to happen before the trim below, or there would be little to
    // give back.
    Work().points.swap(work.points);
    Work().records.swap(work.records);
  }
  // A large run's entries and statements are freed now; the allocator would keep their
  // pages for good.
  if (taken >= kTrimAfter) ::malloc_trim(0);
}

void Flusher::WriteProject(const std::string& project, Work& work, DueEntries& back) {
  const auto& [point_places, record_places] = work.projects.at(project);
  Groups groups(batch_);

  // The points by record, the unchanged ones dropped; each record's columns in order.
  struct PointRecord {
    std::vector<size_t> points;  // changed, ordered by column
    LastValues* last = nullptr;
    std::string key;  // of last_, when it has none yet
  };
  std::vector<PointRecord> records;
  {
    std::unordered_map<RecordRef, size_t, RecordRefHash> at;
    at.reserve(point_places.size());
    for (size_t i : point_places) {
      const PendingPoint& p = work.points[i];
      auto [slot, added] = at.try_emplace(RecordRef{p.table, p.record}, records.size());
      if (added) records.emplace_back();
      records[slot->second].points.push_back(i);
    }
  }
  std::string key;
  std::vector<std::string_view> columns;
  for (size_t r = 0; r < records.size(); ++r) {
    PointRecord& rec = records[r];
    const PendingPoint& head = work.points[rec.points.front()];
    // last_ spans all projects, so the project is part of the key.
    key.assign(project).append(1, '\x1f').append(head.table).append(1, '\x1f').append(head.record);
    // Stability matters: two points of one column keep the order in which they were taken, and the
    // later one is the one written.
    std::stable_sort(rec.points.begin(), rec.points.end(),
                     [&](size_t a, size_t b) { return work.points[a].column < work.points[b].column; });
    if (auto it = last_.find(std::string_view(key)); it != last_.end()) {
      rec.last = &it->second;
      size_t k = 0;  // the values were remembered in this same order
      std::erase_if(rec.points, [&](size_t i) {
        const PendingPoint& p = work.points[i];
        const auto known = Known(*rec.last, p.tag, k++);
        // A tag not seen before is kept. With t1 remembered as 5, the points t1=5 and t2=7 leave
        // only t2.
        return known != rec.last->end() && known->second == p.value;
      });
    } else {
      rec.key = key;
    }
    // Nothing changed for this record, so it is neither written nor announced.
    if (rec.points.empty()) continue;
    columns.clear();
    for (size_t i : rec.points) {
      // The points are sorted by column, so comparing with the last name is enough to list each
      // column once.
      if (columns.empty() || columns.back() != work.points[i].column) columns.push_back(work.points[i].column);
    }
    const size_t g = groups.For(head.table, columns, true);
    auto& values = groups.group(g).values;
    // Values lie flat, row after row: the record id, then one value per column. Points a=1, a=2,
    // b=3 of record x give the columns a, b and the values x, 2, 3.
    values.emplace_back(head.record);
    for (size_t k = 0; k < rec.points.size(); ++k) {
      const PendingPoint& p = work.points[rec.points[k]];
      // Of two points of one column the later one stands, as in the record's update.
      if (k + 1 < rec.points.size() && work.points[rec.points[k + 1]].column == p.column) continue;
      values.push_back(p.value.value);
    }
    groups.sources(g).push_back(r);
  }
  // Record entries are not compared with last_; each one that has members is written.
  for (size_t i : record_places) {
    const PendingRecord& rec = work.records[i];
    if (rec.members.empty()) continue;  // nothing to set
    columns.clear();
    for (const auto& [k, _] : rec.members) columns.push_back(k);
    const size_t g = groups.For(rec.table, columns, false);
    auto& values = groups.group(g).values;
    values.emplace_back(rec.record);
    // Walks the members in the same order as the columns above, which is what pairs each value
    // with its column.
    for (const auto& [_, v] : rec.members) values.push_back(v);
    groups.sources(g).push_back(i);
  }
  if (groups.all().empty()) return;

  const record::face::PointOutcome out = writes_->Write(project, groups.all());
  // The whole project is retried later. last_ has not been touched yet, so the returned points
  // will again count as changed.
  if (out.failed) {
    bool any_points = false, any_records = false;
    for (size_t g = 0; g < groups.all().size(); ++g) {
      for (size_t s : groups.sources(g)) {
        if (groups.points(g)) {
          for (size_t i : records[s].points) back.points.push_back(std::move(work.points[i]));
        } else {
          back.records.push_back(std::move(work.records[s]));
        }
      }
      (groups.points(g) ? any_points : any_records) = true;
    }
    if (any_points) logger::Warnf("批量存储设备的数据点值到记录失败:%s", errors::Text(out.failed));
    if (any_records) logger::Warnf("批量存储设备的更新通信时间到记录失败:%s", errors::Text(out.failed));
    return;
  }
  std::vector<std::vector<char>> refused(groups.all().size());
  for (const auto& r : out.refused) {
    auto& marks = refused[r.group];
    if (marks.empty()) marks.assign(groups.sources(r.group).size(), 0);
    marks[r.row] = 1;
    const auto& g = groups.group(r.group);
    // A row takes one place more than there are columns, for the id: with two columns, row 3
    // starts at index 9.
    const std::string& id = std::get<std::string>(g.values[r.row * (g.columns.size() + 1)]);
    if (groups.points(r.group)) {
      logger::Warnf("存储项目 %s 表 %s 设备(%s)的数据点值到记录失败:%s", project, g.table, id, r.reason);
    } else {
      logger::Warnf("存储项目 %s 表 %s 设备(%s)的更新通信时间到记录失败:%s", project, g.table, id, r.reason);
    }
  }

  const bool tell = hub_ || turns_;
  std::vector<hub::EventPtr> told;
  for (size_t g = 0; g < groups.all().size(); ++g) {
    const auto& sources = groups.sources(g);
    for (size_t row = 0; row < sources.size(); ++row) {
      // A refused row was logged above and is not put back. Its values are not remembered either,
      // so the same value is tried again when it next arrives.
      if (!refused[g].empty() && refused[g][row]) continue;
      if (!groups.points(g)) continue;
      PointRecord& rec = records[sources[row]];
      const PendingPoint& head = work.points[rec.points.front()];
      json::object doc;
      if (tell) {
        doc.reserve(rec.points.size() + 3);
        doc["tableDataId"] = head.record;
        doc["tableId"] = head.table;
        doc["uid"] = head.record;
      }
      // A record gets its entry only after its first accepted write. Other records still hold
      // pointers into last_ while this inserts, so its container must not move its elements.
      if (!rec.last) rec.last = &last_.try_emplace(std::move(rec.key)).first->second;
      for (size_t k = 0; k < rec.points.size(); ++k) {
        PendingPoint& p = work.points[rec.points[k]];
        // Has to come before the value is moved into last_ below.
        if (tell) doc[p.column] = ToJson(p.value);
        const auto known = Known(*rec.last, p.tag, k);
        if (known != rec.last->end()) {
          known->second = std::move(p.value);
        } else {
          rec.last->emplace_back(std::move(p.tag), std::move(p.value));
        }
      }
      if (tell) told.push_back(std::make_shared<const hub::Event>(std::move(doc), false));
    }
  }
  if (told.empty()) return;
  // Comes before the hub, whose loop moves the event pointers out of `told`.
  if (turns_) turns_->Written(project, told);
  if (hub_) {
    for (auto& e : told) hub_->Publish(hub::Kind::kTableData, project, std::move(e));
  }
}

}  // namespace realtime::flush
