/*
 * Supplies the two hooks that fit the shared record logic to OAuth apps: one checks the name a
 * write brings, the other fills in credentials. The constructor hands the same store to the record
 * logic and to the hooks.
 */
#include "core/kit/names.h"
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
    // The message goes through "%s", so a percent sign in it is not read as a format.
    throw errors::New400Response(400, "%s", e.what());
  }
}

kit::RecordHooks Hooks(const std::shared_ptr<const store::OauthApp>& store) {
  kit::RecordHooks hooks;
  hooks.check = [store](const ctx::Context& c, const std::string& project, kit::Write write,
                        const std::string& id, json::object& doc) {
    kit::RefuseNameOf(*store, c, project, write, id, doc);
  };
  // A creation keeps the credentials it gives; a replace draws both anew.
  hooks.fill = [](const ctx::Context&, const std::string&, kit::Write write, const std::string&,
                  json::object& doc) {
    if (write == kit::Write::kUpdate) return;
    const Credentials drawn = Draw();
    const bool keep = write == kit::Write::kCreate;
    // Each credential is judged alone: a creation with only "clientid" keeps it and gets a drawn
    // secret.
    if (!keep || json::TextAt(doc, "clientid").empty()) doc["clientid"] = drawn.id;
    if (!keep || json::TextAt(doc, "clientsecret").empty()) doc["clientsecret"] = drawn.secret;
  };
  return hooks;
}

}  // namespace

OauthApp::OauthApp(std::shared_ptr<const store::OauthApp> store) : RecordLogic(store, Hooks(store)) {}

}  // namespace oauth_app::logic
