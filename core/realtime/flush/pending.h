// The record writes waiting for the per-second flush: one entry per data point (its latest
// value and the due time of its oldest pending value) and one per record (contact times and
// computed records, members merged, a later one winning). Memory follows the live points
// and records, not the message rate.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/entity/row.h"

namespace realtime::flush {

// A point value as the record column takes it; bytes (a "hex__" text decoded) are told
// apart from a text of the same content.
struct PointValue {
  entity::Value value;
  bool bytes = false;
  bool operator==(const PointValue&) const = default;
};

struct PendingPoint {
  std::string project, table, record, tag, column;
  PointValue value;
  int64_t due = 0;  // Unix seconds
};

struct PendingRecord {
  std::string project, table, record;
  std::map<std::string, entity::Value> members;
  int64_t due = 0;
};

struct DueEntries {
  std::vector<PendingPoint> points;
  std::vector<PendingRecord> records;
  bool empty() const { return points.empty() && records.empty(); }
};

class Pending {
 public:
  void AddPoint(PendingPoint point);
  void AddRecord(PendingRecord record);
  // Takes out every entry due at or before `now`; with `projects`, only theirs (the others
  // stay, for the instance that writes them should this one take over).
  DueEntries Take(int64_t now, const std::set<std::string>* projects = nullptr);
  // The projects that have an entry due at or before `now`.
  std::set<std::string> DueProjects(int64_t now) const;
  // Puts back entries whose write found the store away; a value queued since wins.
  void PutBack(DueEntries entries);
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, PendingPoint> points_;
  std::unordered_map<std::string, PendingRecord> records_;
};

}  // namespace realtime::flush
