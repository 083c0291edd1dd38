// The process-wide configuration store: one case-insensitive tree into which every load
// merges its resolved sources (later loads win key by key; keys a later load lacks
// keep their earlier values).
#pragma once

#include <mutex>

#include "lib/config/tree.h"

namespace config {

class Store {
 public:
  static Store& Global();

  void Merge(const Tree& tree);
  // Merges by MergeKeepingMaps (tree.h).
  void MergeKeepingMaps(const Tree& tree);
  Tree Snapshot() const;
  // Empties the store (tests start each load from nothing).
  void Clear();

 private:
  mutable std::mutex mu_;
  Tree tree_;
};

}  // namespace config
