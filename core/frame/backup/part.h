// How a domain offers its part of a project's backups: a part of fixed tables, one per
// record kind, or a part of its own (backup::Part), added in start order to the list the
// backup module takes last.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/frame/backup/parts.h"
#include "core/frame/module/module.h"
#include "lib/cache/hash_writes.h"
#include "lib/entity/schema.h"
#include "lib/redis/client.h"

namespace backup {

// The layout of a record kind, which lives as long as the process.
inline std::shared_ptr<const entity::TableDesc> LayoutOf(const entity::Schema& kind) {
  return std::shared_ptr<const entity::TableDesc>(std::shared_ptr<void>(), &kind.Table());
}

// A part of fixed tables, one per record kind; `after` (may be null) runs after a
// restore's commit.
class KindPart : public Part {
 public:
  using After = std::function<void(const ctx::Context&, const std::string& project)>;
  KindPart(std::string name, std::vector<const entity::Schema*> kinds, After after = nullptr)
      : name_(std::move(name)), kinds_(std::move(kinds)), after_(std::move(after)) {}
  std::string Name() const override { return name_; }
  std::vector<Table> Tables(const ctx::Context&, const std::string&) const override {
    std::vector<Table> out;
    for (const auto* kind : kinds_) out.push_back({std::string(kind->TableName()), LayoutOf(*kind)});
    return out;
  }
  void AfterRestore(const ctx::Context& c, const std::string& project) const override {
    if (after_) after_(c, project);
  }

 private:
  std::string name_;
  std::vector<const entity::Schema*> kinds_;
  After after_;
};

// After a restore: every entry of the project's cache hash {project}:{kind} dropped, as the
// domain's own writes drop the entry of a row (null: no cache to drop).
inline KindPart::After DropCachedHash(std::shared_ptr<redisdb::Client> redis, std::string kind) {
  if (!redis) return nullptr;
  return [redis = std::move(redis), kind = std::move(kind)](const ctx::Context& c, const std::string& project) {
    cache::Delete(c, *redis, project, kind, cache::Fields(*redis, project, kind));
  };
}

// Adds the part after those of the modules before.
inline void OfferPart(frame::Graph& graph, std::shared_ptr<const Part> part) {
  graph.Gather<Parts>()->push_back(std::move(part));
}

}  // namespace backup
