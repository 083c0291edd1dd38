// A subscriber registry: per project, the sessions of one type by request id. The lists
// are copied on write, so a fan-out reads them without waiting for Store and Delete (it
// only copies the current map's pointer, under a lock held for that copy or the swap); a
// subscriber that was deleted refuses what an older list still offers it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/realtime/hub/event.h"

namespace realtime::hub {

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Filters the value and queues its frame; never waits.
  virtual void Offer(const EventPtr& event) = 0;
};

class Registry {
 public:
  struct Entry {
    std::string key;
    std::shared_ptr<Subscriber> subscriber;
    size_t spread = 0;  // the key's hash: which of the fan-out's lanes offers to it
  };
  using List = std::vector<Entry>;

  Registry();

  // Files the subscriber under the key, replacing one filed before.
  void Store(const std::string& project, const std::string& key, std::shared_ptr<Subscriber> subscriber);
  // No effect for a project or key never filed.
  void Delete(const std::string& project, const std::string& key);
  // The project's subscribers now; null when it has none.
  std::shared_ptr<const List> Of(const std::string& project) const;
  size_t Count(const std::string& project) const;

 private:
  using Map = std::unordered_map<std::string, std::shared_ptr<const List>>;
  std::shared_ptr<const Map> Current() const;
  void Publish(std::shared_ptr<const Map> map);

  std::mutex write_mu_;  // one Store or Delete at a time
  mutable std::mutex pointer_mu_;  // the copy or swap of map_ only
  std::shared_ptr<const Map> map_;
};

}  // namespace realtime::hub
