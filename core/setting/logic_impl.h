// The settings logic behind the domain's face: the reads (full document and public part)
// and the writes (replace and merge), each over the store interface.
#pragma once

#include <memory>
#include <string>

#include "core/setting/face/document.h"
#include "core/setting/reads.h"
#include "core/setting/store.h"

namespace cache {
class ChangeNotices;
class SettingsCache;
}
namespace redisdb {
class Client;
}

namespace setting::logic {

class Reads : public Document {
 public:
  // `dependency` may be null (no list); `warningkind` is the configured `Warningkind` text.
  Reads(std::shared_ptr<store::Setting> store, std::shared_ptr<const store::Dependency> dependency,
        std::string warningkind);

  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option,
              Secrets secrets) const override;
  Found QuerySafe(const ctx::Context& c, const std::string& project, db::QueryOption option) const override;

 private:
  json::value CurrentDependency() const;

  std::shared_ptr<store::Setting> store_;
  std::shared_ptr<const store::Dependency> dependency_;
  std::string warningkind_;
};

class Writes {
 public:
  // `cache` may be null (nothing to drop); `redis` carries the change notice every
  // instance's process caches hear (may be null: none sent), `notices` this instance's.
  Writes(std::shared_ptr<store::Setting> store, std::shared_ptr<cache::SettingsCache> cache,
         std::shared_ptr<redisdb::Client> redis = nullptr, std::shared_ptr<cache::ChangeNotices> notices = nullptr);

  // Replaces the whole document, under the stored id when there is a row; answers the
  // document as stored. A failed replace of a stored row is 400 / 120020016.
  json::object Create(const ctx::Context& c, const std::string& project, json::object doc) const;
  // Merges a patch: keys with a value replace their column, null keys clear theirs (a key
  // that names no nullable column is 400 before any write), keys not named stay as stored,
  // flags included. Without a stored row the patch becomes the document. A failed write is
  // 400 / 120040001 and leaves the row as it was.
  void Update(const ctx::Context& c, const std::string& project, const json::object& patch) const;
  // After a committed change (a write here, or a restore of the settings): the settings
  // cache of every instance drops the project's.
  void DropCache(const ctx::Context& c, const std::string& project) const;

 private:

  std::shared_ptr<store::Setting> store_;
  std::shared_ptr<cache::SettingsCache> cache_;
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<cache::ChangeNotices> notices_;
};

}  // namespace setting::logic
