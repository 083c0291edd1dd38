// The narrow writes of a model's record rows that the realtime push makes (point values,
// contact times, computed records, online states), offered by the record writes' module:
// each record's columns set by its id on one transaction per call, in the record's turn
// as any record write takes it, and its cached copies dropped on every instance once the
// transaction committed.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "lib/entity/row.h"

namespace frame {
class Graph;
}
namespace cache {
class RecordCache;
}
namespace db {
class Client;
}

namespace record::face {

// Records of one model that set the same columns.
struct PointRows {
  std::string table;                  // the model
  std::vector<std::string> columns;   // set on every record, in this order
  // Record after record: its id (text), then its value of each column.
  std::vector<entity::Value> values;
  size_t size() const { return values.size() / (columns.size() + 1); }
};

struct PointOutcome {
  // Set when the transaction did not commit (the store away): nothing was written.
  std::exception_ptr failed;
  // The records the database refused (a missing table or column, a value its column does
  // not take), left out while the others committed.
  struct Refusal {
    size_t group = 0, row = 0;
    std::string reason;
  };
  std::vector<Refusal> refused;
};

class PointWrites {
 public:
  virtual ~PointWrites() = default;
  // Writes the groups of one project on one transaction. A record without a row changes
  // nothing and counts as written. Never throws for the store: see PointOutcome.
  virtual PointOutcome Write(const std::string& project, const std::vector<PointRows>& groups) = 0;
};

// The writes over `db` for callers outside the start order (a test, a benchmark): turns of
// their own and, when given, the record cache dropped in this process and Redis.
std::shared_ptr<PointWrites> NewPointWrites(std::shared_ptr<db::Client> db,
                                            std::shared_ptr<cache::RecordCache> cached = nullptr);
// The record writes' port the graph holds; in a start order without them (a test serving
// a part of it), the writes over the graph's SQL client as NewPointWrites makes them.
std::shared_ptr<PointWrites> PointWritesOf(frame::Graph& graph, std::shared_ptr<cache::RecordCache> cached);

}  // namespace record::face
