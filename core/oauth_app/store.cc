/*
 * Describes the application table to the shared record table, which does the reading and writing.
 */
#include "core/oauth_app/store.h"

#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"

namespace oauth_app::store {

// A null key becomes a default-constructed one, so Encrypt receives an object.
OauthApp::OauthApp(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key)
    : RecordTable(std::move(db), entity::OauthAppSchema(),
                  kit::TableShape()
                      .List({"name"})
                      .Hide({"clientsecret"})
                      .Encrypt(key ? std::move(key) : std::make_shared<const entity::CredentialKey>())) {}

}  // namespace oauth_app::store
