// The per-second flush: the due entries of Pending written into their records through the
// record writes' point port, one transaction per project and run, the records of one model
// and column set bound together (at most `batch` records a statement). A point value equal
// to the one last written for the point (same kind, same content) is dropped. A record the
// database refuses (missing table or column) is left out with its warn line and its
// entries dropped, the others still commit; entries whose write found the store away stay
// pending. Only committed point values are remembered and told to the "tabledata"
// sessions, each record's notice built once for this instance's sessions and the others'.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/realtime/flush/pending.h"
#include "core/realtime/hub/event.h"
#include "core/realtime/logic.h"

namespace db {
class Client;
}
namespace record::face {
class PointWrites;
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
  // The values the records of one run were told, for the other instances' "tabledata"
  // sessions.
  virtual void Written(const std::string& project, std::span<const hub::EventPtr> told) = 0;
};

class Flusher {
 public:
  // Without `turns` this instance writes every project's entries.
  Flusher(std::shared_ptr<record::face::PointWrites> writes, std::shared_ptr<Pending> pending,
          std::shared_ptr<hub::Hub> hub, size_t batch, std::shared_ptr<Turns> turns = nullptr);
  // Over the SQL client alone (outside the start order): point writes with turns of their
  // own; `cached`, when given, drops the cached copies of the records each commit wrote.
  Flusher(std::shared_ptr<db::Client> db, std::shared_ptr<Pending> pending, std::shared_ptr<hub::Hub> hub,
          size_t batch, std::shared_ptr<Turns> turns = nullptr, std::shared_ptr<CachedRecords> cached = nullptr);

  // One run at `now` (Unix seconds); runs never overlap, a second call waits.
  void Run(int64_t now);
  // Everything pending, due or not, of the projects this instance writes (at stop).
  void RunAll();

 private:
  struct Work;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The values last written of one record's points: (tag, value), few per record.
  using LastValues = std::vector<std::pair<std::string, PointValue>>;

  void WriteProject(const std::string& project, Work& work, DueEntries& back);

  std::shared_ptr<record::face::PointWrites> writes_;
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<hub::Hub> hub_;
  size_t batch_;
  std::shared_ptr<Turns> turns_;
  std::shared_ptr<CachedRecords> cached_;
  std::mutex run_mu_;
  // Under "project \x1f table \x1f record".
  std::unordered_map<std::string, LastValues, TextHash, std::equal_to<>> last_;
};

}  // namespace realtime::flush
