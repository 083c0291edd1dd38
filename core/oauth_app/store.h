// The data access of OAuth client applications: the table "oauth_app" of the project's
// database on the store kit, the client secret encrypted under the credential key and never
// read by a list. The only files of the domain that name the SQL client.
#pragma once

#include <memory>

#include "core/kit/record_store.h"

namespace oauth_app::store {

using Found = kit::RecordPage;

// Lists always project "id" and "name" and never the client secret; a read of one
// application answers it in the clear.
class OauthApp : public kit::RecordTable {
 public:
  OauthApp(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key);
};

}  // namespace oauth_app::store
