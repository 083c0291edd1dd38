#include "core/oauth_app/store.h"

#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"

namespace oauth_app::store {

namespace {

// The secret leaves only through the read of one application.
router::TableShape Shape(std::shared_ptr<const entity::CredentialKey> key) {
  router::TableShape shape;
  shape.listed = {"name"};
  shape.unlisted = {"clientsecret"};
  shape.key = key ? std::move(key) : std::make_shared<const entity::CredentialKey>();
  return shape;
}

}  // namespace

OauthApp::OauthApp(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key)
    : RecordTable(std::move(db), entity::OauthAppSchema(), Shape(std::move(key))) {}

}  // namespace oauth_app::store
