/*
 * Keeps built layouts in two levels of map, project to model id to shared layout, with a mutex at
 * either level. GetOrBuild and Replace run the caller's build with neither mutex held, then store
 * the result as a shared pointer to const, so a layout handed out earlier outlives its
 * replacement.
 */
#include "core/model/store/layout_cache.h"

namespace model::layout {

Layout TableDynamicStruct::Get(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = layouts_.find(id);
  return it == layouts_.end() ? nullptr : it->second;
}

void TableDynamicStruct::Set(const std::string& id, Layout layout) {
  std::lock_guard lock(mu_);
  layouts_[id] = std::move(layout);
}

void TableDynamicStruct::Del(std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto it = layouts_.find(id); it != layouts_.end()) layouts_.erase(it);
}

void TableDynamicStruct::Clear() {
  std::lock_guard lock(mu_);
  layouts_.clear();
}

void ProjectLayoutCache::Clear() {
  std::lock_guard lock(mu_);
  // The inner lock is taken under the outer one here, and no method takes them in the reverse
  // order. Project entries stay, so pointers from Get remain current.
  for (auto& [project, models] : projects_) models->Clear();
}

std::shared_ptr<TableDynamicStruct> ProjectLayoutCache::Get(std::string_view project) {
  std::lock_guard lock(mu_);
  auto it = projects_.find(project);
  if (it == projects_.end()) it = projects_.emplace(std::string(project), std::make_shared<TableDynamicStruct>()).first;
  return it->second;
}

Layout ProjectLayoutCache::GetOrBuild(std::string_view project, const std::string& id,
                                      const std::function<entity::TableDesc()>& build, bool* hit) {
  auto models = Get(project);
  if (Layout cached = models->Get(id)) {
    if (hit) *hit = true;
    return cached;
  }
  if (hit) *hit = false;
  Layout built = std::make_shared<const entity::TableDesc>(build());
  models->Set(id, built);
  return built;
}

Layout ProjectLayoutCache::Replace(std::string_view project, const std::string& id,
                                   const std::function<entity::TableDesc()>& build) {
  // Built before the map is touched, so a build that throws leaves the previous entry in place.
  Layout built = std::make_shared<const entity::TableDesc>(build());
  Get(project)->Set(id, built);
  return built;
}

}  // namespace model::layout
