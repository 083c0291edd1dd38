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

namespace db {
class Client;
}

namespace realtime::hub {
class Hub;
}

namespace realtime::flush {

class Flusher {
 public:
  Flusher(std::shared_ptr<db::Client> db, std::shared_ptr<Pending> pending, std::shared_ptr<hub::Hub> hub,
          size_t batch);

  // One run at `now` (Unix seconds); runs never overlap, a second call waits.
  void Run(int64_t now);
  // Everything pending, due or not (at stop).
  void RunAll();

 private:
  struct Written;
  void WritePoints(std::vector<PendingPoint> points, DueEntries& back);
  void WriteRecords(std::vector<PendingRecord> records, DueEntries& back);

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<hub::Hub> hub_;
  size_t batch_;
  std::mutex run_mu_;
  // The value last written per point, under "project|table|record|point".
  std::unordered_map<std::string, PointValue> last_;
};

}  // namespace realtime::flush
