/*
 * Builds the settings document for callers that hold only a database client: client and key become
 * a store, and the Reads over it is returned as the Document interface.
 */
#include <memory>
#include <string>

#include "core/setting/logic_impl.h"
#include "core/setting/store.h"
#include "lib/entity/credential.h"

namespace setting::logic {

std::shared_ptr<Document> NewDocument(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key,
                                      std::shared_ptr<const store::Dependency> dependency, std::string warningkind) {
  return std::make_shared<Reads>(store::NewSetting(std::move(db), std::move(key)), std::move(dependency),
                                 std::move(warningkind));
}

}  // namespace setting::logic
