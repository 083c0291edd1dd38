#include "core/collection/logic.h"
#include "core/oauth_app/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/json/fields.h"

namespace oauth_app::logic {

namespace {

struct Credentials {
  std::string id, secret;
};

Credentials Draw() {
  try {
    return {crypto::RandomIdentifier(), crypto::RandomIdentifier()};
  } catch (const std::exception& e) {
    throw errors::New400Response(400, "%s", e.what());
  }
}

}  // namespace

OauthApp::OauthApp(std::shared_ptr<const store::OauthApp> store) : store_(std::move(store)) {}

void OauthApp::Create(const ctx::Context& c, const std::string& project, json::object& doc) const {
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  const std::string id = json::TextAt(doc, "id");
  const std::string name = json::TextAt(doc, "name");
  collection::logic::RefuseName(name, [&] { return store_->CountNameHolders(c, project, id, name); });
  const Credentials drawn = Draw();
  if (json::TextAt(doc, "clientid").empty()) doc["clientid"] = drawn.id;
  if (json::TextAt(doc, "clientsecret").empty()) doc["clientsecret"] = drawn.secret;
  store_->Create(c, project, doc);
}

void OauthApp::CheckChange(const ctx::Context& c, const std::string& project, const std::string& id,
                           const json::object& doc) const {
  const std::string name = json::TextAt(doc, "name");
  if (!name.empty()) {
    collection::logic::RefuseName(name, [&] { return store_->CountNameHolders(c, project, id, name); });
  }
  // A change of an application that is not there would answer success and write nothing.
  if (!store_->Get(c, project, id)) throw errors::ErrNotFound;
}

void OauthApp::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      json::object doc) const {
  doc["id"] = id;
  CheckChange(c, project, id, doc);
  store_->Update(c, project, id, doc);
}

void OauthApp::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       json::object doc) const {
  doc["id"] = id;
  CheckChange(c, project, id, doc);
  const Credentials drawn = Draw();
  doc["clientid"] = drawn.id;
  doc["clientsecret"] = drawn.secret;
  store_->Replace(c, project, id, doc);
}

json::object OauthApp::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  return store_->Get(c, project, id).value_or(json::object());
}

Page OauthApp::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  store::Found found = store_->Query(c, project, std::move(option));
  return {found.count, std::move(found.docs)};
}

void OauthApp::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  if (!store_->Get(c, project, id)) throw errors::ErrNotFound;
  store_->Delete(c, project, id);
}

}  // namespace oauth_app::logic
