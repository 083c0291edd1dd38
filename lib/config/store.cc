/*
 * Keeps one tree under a mutex; Snapshot returns a copy, so callers read it without the lock.
 */
#include "lib/config/store.h"

namespace config {

Store& Store::Global() {
  static Store store;
  return store;
}

void Store::Merge(const Tree& tree) {
  std::lock_guard lock(mu_);
  MergeInto(tree_, tree);
}

void Store::MergeKeepingMaps(const Tree& tree) {
  std::lock_guard lock(mu_);
  // Needs the qualifier: the bare name would find this one-argument member.
  config::MergeKeepingMaps(tree_, tree);
}

Tree Store::Snapshot() const {
  std::lock_guard lock(mu_);
  return tree_;
}

void Store::Clear() {
  std::lock_guard lock(mu_);
  tree_.clear();
}

}  // namespace config
