/*
 * Reads warning users and departments through the two caches, checking on each call that the cache
 * is there.
 */
#include "core/acquisition/annotate/warning_people.h"

#include "core/acquisition/convention.h"
#include "lib/cache/document_cache.h"
#include "lib/cache/user_cache.h"

namespace acquisition::logic {

namespace {

template <class T>
T& Held(const std::shared_ptr<T>& cache, std::string_view what) {
  // NotAnswered throws and does not return, so the dereference below is reached only with a cache.
  if (!cache) NotAnswered(what);
  return *cache;
}

}  // namespace

json::object CachedWarningPeople::User(const ctx::Context& c, std::string_view project, std::string_view id) {
  return *Held(users_, "用户缓存").Get(c, project, id);
}

json::array CachedWarningPeople::Departments(const ctx::Context& c, std::string_view project,
                                             const std::vector<std::string>& ids) {
  json::array out;
  for (auto& doc : Held(departments_, "部门缓存").GetByList(c, project, ids)) out.emplace_back(std::move(doc));
  return out;
}

}  // namespace acquisition::logic
