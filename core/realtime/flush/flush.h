// The per-second flush: the due entries of Pending written into their records, one update
// per record and run, point values and record updates in transactions of bounded size.
// A point value equal to the one last written for the point (same kind, same content) is
// dropped. A record the database refuses (missing table or column) is left out with its
// warn line and its entries dropped, the others still commit; entries whose write found
// the store away stay pending. Only committed point values are remembered and told to the
// "tabledata" sessions.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/realtime/flush/pending.h"
#include "core/realtime/ports.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace realtime::hub {
class Hub;
}

namespace realtime::flush {

// Several instances hear the same values; one writes each project's. Which projects are
// this instance's in a run, and how the values it wrote reach the others' sessions.
class Turns {
 public:
  virtual ~Turns() = default;
  // Whether this instance writes the project's due entries in this run (its lease taken or
  // renewed). A failure counts as not: the entries stay pending.
  virtual bool Mine(const std::string& project) = 0;
  // The values one record was told, for the other instances' "tabledata" sessions.
  virtual void Written(const std::string& project, const json::object& told) = 0;
};

class Flusher {
 public:
  // Without `turns` this instance writes every project's entries.
  // `cached`, when given, drops the cached copies of the records each commit wrote.
  Flusher(std::shared_ptr<db::Client> db, std::shared_ptr<Pending> pending, std::shared_ptr<hub::Hub> hub,
          size_t batch, std::shared_ptr<Turns> turns = nullptr, std::shared_ptr<CachedRecords> cached = nullptr);

  // One run at `now` (Unix seconds); runs never overlap, a second call waits.
  void Run(int64_t now);
  // Everything pending, due or not, of the projects this instance writes (at stop).
  void RunAll();

 private:
  struct Written;
  void WritePoints(std::vector<PendingPoint> points, DueEntries& back);
  void WriteRecords(std::vector<PendingRecord> records, DueEntries& back);

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<hub::Hub> hub_;
  size_t batch_;
  std::shared_ptr<Turns> turns_;
  std::shared_ptr<CachedRecords> cached_;
  std::mutex run_mu_;
  // The value last written per point, under "project|table|record|point".
  std::unordered_map<std::string, PointValue> last_;
};

}  // namespace realtime::flush
