/*
 * Collects point and record writes in two maps until a caller takes out those that are due. Adding
 * to a key already present merges into its entry instead of queuing a second one. Taken entries
 * leave the maps, so a caller whose write failed hands them back through PutBack, which merges
 * them under whatever was queued meanwhile. One mutex guards both maps.
 */
#include "core/realtime/flush/pending.h"

#include <algorithm>

namespace realtime::flush {
namespace {

// The separator keeps neighbouring parts apart: "ab" + "c" and "a" + "bc" give different keys.
// Records pass no tag, so their keys end in the separator.
std::string Key(const std::string& project, const std::string& table, const std::string& record,
                const std::string& tag = {}) {
  std::string k;
  k.reserve(project.size() + table.size() + record.size() + tag.size() + 3);
  k.append(project).push_back('\x1f');
  k.append(table).push_back('\x1f');
  k.append(record).push_back('\x1f');
  k.append(tag);
  return k;
}

}  // namespace

void Pending::AddPoint(PendingPoint point) {
  // Built before the move below, which empties the strings it reads.
  std::string key = Key(point.project, point.table, point.record, point.tag);
  std::lock_guard lock(mu_);
  auto [it, added] = points_.try_emplace(std::move(key), std::move(point));  // taken only when added
  if (added) return;
  // The earlier due time stays, so a steady stream of values can't postpone the write: pending due
  // 10, new value due 12, the entry holds the new value due at 10.
  const int64_t due = std::min(it->second.due, point.due);
  it->second = std::move(point);
  it->second.due = due;
}

void Pending::AddRecord(PendingRecord record) {
  std::string key = Key(record.project, record.table, record.record);
  std::lock_guard lock(mu_);
  auto [it, added] = records_.try_emplace(std::move(key), std::move(record));  // taken only when added
  if (added) return;
  it->second.due = std::min(it->second.due, record.due);
  for (auto& [k, v] : record.members) it->second.members[k] = std::move(v);
}

DueEntries Pending::Take(int64_t now, const std::set<std::string>* projects) {
  DueEntries out;
  // A null `projects` admits every project; an empty set admits none.
  const auto taken = [&](const std::string& project, int64_t due) {
    return due <= now && (!projects || projects->contains(project));
  };
  std::lock_guard lock(mu_);
  out.points.reserve(points_.size());
  for (auto it = points_.begin(); it != points_.end();) {
    if (taken(it->second.project, it->second.due)) {
      out.points.push_back(std::move(it->second));
      it = points_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = records_.begin(); it != records_.end();) {
    if (taken(it->second.project, it->second.due)) {
      out.records.push_back(std::move(it->second));
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::set<std::string> Pending::DueProjects(int64_t now) const {
  std::set<std::string> out;
  std::lock_guard lock(mu_);
  for (const auto& [_, p] : points_) {
    if (p.due <= now) out.insert(p.project);
  }
  for (const auto& [_, r] : records_) {
    if (r.due <= now) out.insert(r.project);
  }
  return out;
}

void Pending::PutBack(DueEntries entries) {
  std::lock_guard lock(mu_);
  // When the key is queued again, try_emplace leaves the newer entry untouched and the old value
  // is dropped.
  for (auto& p : entries.points) points_.try_emplace(Key(p.project, p.table, p.record, p.tag), std::move(p));
  for (auto& r : entries.records) {
    auto [it, added] = records_.try_emplace(Key(r.project, r.table, r.record), r);
    if (added) continue;
    // What arrived since is newer: the old members fill only the gaps.
    for (auto& [k, v] : r.members) it->second.members.try_emplace(k, std::move(v));
    it->second.due = std::min(it->second.due, r.due);
  }
}

size_t Pending::size() const {
  std::lock_guard lock(mu_);
  return points_.size() + records_.size();
}

}  // namespace realtime::flush
