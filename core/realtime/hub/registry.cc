#include "core/realtime/hub/registry.h"

namespace realtime::hub {

Registry::Registry() : map_(std::make_shared<const Map>()) {}

void Registry::Store(const std::string& project, const std::string& key, std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(write_mu_);
  auto map = std::make_shared<Map>(*map_.load());
  auto list = std::make_shared<List>();
  if (auto it = map->find(project); it != map->end()) {
    list->reserve(it->second->size() + 1);
    for (const auto& e : *it->second) {
      if (e.key != key) list->push_back(e);
    }
  }
  list->push_back({key, std::move(subscriber)});
  (*map)[project] = std::move(list);
  map_.store(std::move(map));
}

void Registry::Delete(const std::string& project, const std::string& key) {
  std::lock_guard lock(write_mu_);
  const auto current = map_.load();
  auto it = current->find(project);
  if (it == current->end()) return;
  auto list = std::make_shared<List>();
  list->reserve(it->second->size());
  for (const auto& e : *it->second) {
    if (e.key != key) list->push_back(e);
  }
  if (list->size() == it->second->size()) return;
  auto map = std::make_shared<Map>(*current);
  (*map)[project] = std::move(list);
  map_.store(std::move(map));
}

std::shared_ptr<const Registry::List> Registry::Of(const std::string& project) const {
  const auto map = map_.load();
  auto it = map->find(project);
  if (it == map->end() || it->second->empty()) return nullptr;
  return it->second;
}

size_t Registry::Count(const std::string& project) const {
  const auto list = Of(project);
  return list ? list->size() : 0;
}

}  // namespace realtime::hub
