/*
 * Decides whether a user may give an entry a name by counting other entries that already hold it.
 * The two public checks build a filter for their scope and hand it to Check, which throws on a
 * blank name or a count above zero and otherwise returns silently. They only read, so passing a
 * check does not reserve the name.
 */
#include "core/media_library/recycle/store.h"

#include "core/media_library/face/paths.h"
#include "lib/db/client.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"

namespace media_library::recycle {

void Store::Check(const ctx::Context& c, const std::string& project, json::object filter, const std::string& name) const {
  if (paths::Trim(name).empty()) throw errors::New400Response(errors::codes::kBlankName, "");
  db::QueryOption q;
  q.filter = std::move(filter);
  if (db_->Count(c, project, "mediaLibraryRecycled", std::move(q)) > 0) {
    throw errors::New400Response(errors::codes::kNameTaken, "名称[%s]已被占用", name);
  }
}

void Store::CheckName(const ctx::Context& c, const std::string& project, const std::string& user, const std::string& id,
                      const std::string& name) const {
  if (paths::Trim(name).empty()) throw errors::New400Response(errors::codes::kBlankName, "");
  // The $ne condition leaves out the entry itself, so saving it again under its own name passes.
  Check(c, project, json::object{{"id", json::object{{"$ne", id}}}, {"name", name}, {"user", user}}, name);
}

void Store::CheckNameInCatalog(const ctx::Context& c, const std::string& project, const std::string& user,
                               const std::string& catalog, const std::string& id, const std::string& name) const {
  if (paths::Trim(name).empty()) throw errors::New400Response(errors::codes::kBlankName, "");
  // With the catalog in the filter, the same name in another catalog does not count as taken.
  Check(c, project,
        json::object{{"id", json::object{{"$ne", id}}}, {"name", name}, {"user", user}, {"catalog", catalog}}, name);
}

}  // namespace media_library::recycle
