/*
 * Keeps each project's subscribers in an immutable map that is replaced whole on every change.
 * Store and Delete run one at a time, build a new list and a new outer map, then swap the pointer
 * in. Of and Count take the current pointer under a short lock and read after it, so a list handed
 * out earlier stays unchanged and alive.
 */
#include "core/realtime/hub/registry.h"

#include <functional>

namespace realtime::hub {

Registry::Registry() : map_(std::make_shared<const Map>()) {}

void Registry::Store(const std::string& project, const std::string& key, std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(write_mu_);
  auto map = std::make_shared<Map>(*Current());
  auto list = std::make_shared<List>();
  if (auto it = map->find(project); it != map->end()) {
    list->reserve(it->second->size() + 1);
    for (const auto& e : *it->second) {
      if (e.key != key) list->push_back(e);
    }
  }
  // A replaced key moves to the end of the list.
  list->push_back({key, std::move(subscriber), std::hash<std::string>{}(key)});
  (*map)[project] = std::move(list);
  Publish(std::move(map));
}

void Registry::Delete(const std::string& project, const std::string& key) {
  std::lock_guard lock(write_mu_);
  const auto current = Current();
  auto it = current->find(project);
  if (it == current->end()) return;
  auto list = std::make_shared<List>();
  list->reserve(it->second->size());
  for (const auto& e : *it->second) {
    if (e.key != key) list->push_back(e);
  }
  // Nothing was filtered out, so the key was not filed and the current map stays.
  if (list->size() == it->second->size()) return;
  auto map = std::make_shared<Map>(*current);
  (*map)[project] = std::move(list);
  Publish(std::move(map));
}

std::shared_ptr<const Registry::Map> Registry::Current() const {
  std::lock_guard lock(pointer_mu_);
  return map_;
}

void Registry::Publish(std::shared_ptr<const Map> map) {
  std::lock_guard lock(pointer_mu_);
  map_.swap(map);  // the old map is let go of after the lock, with the argument
}

std::shared_ptr<const Registry::List> Registry::Of(const std::string& project) const {
  const auto map = Current();
  auto it = map->find(project);
  // Delete leaves an empty list behind for a project's last key; it reads like an unknown project.
  if (it == map->end() || it->second->empty()) return nullptr;
  return it->second;
}

size_t Registry::Count(const std::string& project) const {
  const auto list = Of(project);
  return list ? list->size() : 0;
}

}  // namespace realtime::hub
