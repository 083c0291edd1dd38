/*
 * Assembles the login logic from what the start-order graph holds and connects it to its callers.
 * NewModule fills the settings and dependencies, builds one shared logic::Auth, and hands that
 * same object to the route handler, the application-token provider and the credential check it
 * offers on the graph. A module that takes the check from the graph therefore has to be built
 * after this one. AddRoutes and AddProviders only register what NewModule has already made.
 */
#include "core/login/module.h"

#include "core/dashboard/reads.h"
#include "core/login/lock_settings.h"
#include "core/oplog/face/writer.h"
#include "core/flow/logic.h"
#include "core/frame/ports/login_verifier.h"
#include "core/frame/ports/user_cache.h"
#include "core/record/count/reads.h"
#include "core/router/grpc_router.h"
#include "core/user/reads.h"
#include "lib/auth/settings.h"
#include "lib/auth/token_authority.h"
#include "lib/crypto/settings.h"

namespace login {

namespace {

// The users' POST "/core/user/check" runs the login's credential test through it.
class UserCheck : public frame::ports::LoginVerifier {
 public:
  explicit UserCheck(std::shared_ptr<const logic::Auth> auth) : auth_(std::move(auth)) {}
  entity::Row Verify(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                     const std::string& user_agent, const std::vector<std::string>& access_path,
                     const json::object& body) const override {
    logic::Client client;
    // The one remote address fills both fields, so the login logic sees the same value whichever
    // of them it reads.
    client.address = remote_addr;
    client.remote_addr = remote_addr;
    client.user_agent = user_agent;
    client.access_path = access_path;
    return auth_->Verify(c, project, client, body);
  }
  bool CheckPassword(const ctx::Context& c, const std::string& project, const entity::Row& user,
                     const std::vector<std::string>& access_path, const std::string& typed,
                     const std::string& remote_addr) const override {
    return auth_->CheckPassword(c, project, user, access_path, typed, remote_addr);
  }

 private:
  // Shared ownership keeps the login logic alive for as long as somebody holds this adapter, even
  // if the module itself is gone.
  std::shared_ptr<const logic::Auth> auth_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Settings s;
  s.root_user = graph.root_user();
  s.jwt = graph.Section<settings::JWTAuth>("App.JWTAuth");
  s.password_cost = graph.Section<settings::PasswordHash>("PasswordHash");
  s.lock = graph.Section<settings::LoginLock>("LoginLock");
  logic::Deps d;
  d.users = graph.Use<user::store::Reads>();
  d.user_rows = graph.Use<user::store::LoginRows>();
  d.user_cache = graph.Use<frame::ports::UserCache>();
  d.redis = graph.redis;
  d.limits = graph.Use<auth::store::LoginLimit>();
  d.tokens = graph.token_authority;
  d.settings = graph.Use<setting::store::SettingRows>();
  d.table_data = graph.Use<permission::logic::LoginContexts>();
  d.log = graph.Use<oplog::logic::Writer>();
  d.background = graph.background;
  d.dashboards = graph.Use<dashboard::store::Reads>();
  // The flow domain binds the login flows; until then a login starts none.
  d.flows = graph.Find<flow::logic::Triggers>();
  // The deployment's project list, which the timed work reads too; the registered
  // projects allow no single sign-on.
  d.projects = graph.Find<frame::Projects>();
  // Without a registered project list the single-project one stands in. This has to happen before
  // the dependencies are moved into Auth below.
  if (!d.projects) d.projects = frame::SingleProject();
  d.credential_key = graph.credential_key;
  // Both structs are moved from here, so every field must be set above this line and neither may
  // be read after it.
  auto auth = std::make_shared<logic::Auth>(std::move(s), std::move(d));

  // The users' POST "/core/user/check" answers through it.
  graph.Offer<frame::ports::LoginVerifier>(std::make_shared<UserCheck>(auth));
  // The data-point counts of the record reads; a start order without them answers 501.
  auto tags = graph.Find<record::count::logic::TagCounts>();
  return std::make_shared<Module>(std::make_shared<handler::Auth>(auth, std::move(tags)),
                                  std::make_shared<provider::AppTokenProvider>(auth));
}

void Module::AddRoutes(http::RouterGroup& core) { frame::AddRouteTable<handler::Auth>(core, handler_, AuthRoutes()); }

void Module::AddProviders(router::GrpcRouter& services) {
  // The constructor lets the provider default to null; binding a null one would register
  // operations with no object behind them.
  if (provider_) services.Serve(core::Bind(provider_), Methods());
}

}  // namespace login
