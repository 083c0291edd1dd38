/*
 * Wires the user domain into the start graph in two steps. NewStoreModule builds one store and
 * offers it, together with the narrower services made from it, for other modules to pick up.
 * NewModule takes that store back from the graph, so it has to run later; it gathers the settings
 * and collaborators into a single logic::User, which the HTTP handlers and the gRPC providers then
 * share. The Module it returns only holds these pieces until AddRoutes and AddProviders register
 * them.
 */
#include "core/user/module.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/frame/ports/user_cache.h"
#include "core/oplog/face/writer.h"
#include "core/router/grpc_router.h"
#include "core/user/backup_part.h"
#include "core/user/face/privileged_caller.h"
#include "core/user/provider/provider.h"
#include "core/user/read/acting_users.h"
#include "core/user/read/visibility.h"
#include "core/user/store.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/change_notices.h"
#include "lib/crypto/settings.h"
#include "lib/log/logger.h"
#include "lib/naming/project_ids.h"

namespace user {

namespace {

// Projects registered before their ids were held to the naming rules may share a store's
// name with another (letter case apart, or one the other + "_") or with a tree of the file
// server: start-up names them.
void WarnMeetingProjects(const logic::User& users, const std::vector<std::string>& trees) {
  // ExistingProjects throws when its read fails. Catching it here lets start-up go on, since the
  // check only writes warnings and changes nothing.
  try {
    const std::vector<std::string> projects = users.ExistingProjects();
    for (const auto& [a, b] : naming::MeetingProjectIds(projects)) {
      logger::Warnf("项目 %s 与项目 %s 的存储名称相混, 请迁移其中之一", a, b);
    }
    for (const std::string& p : projects) {
      // The names are compared exactly, letter case included.
      if (std::find(trees.begin(), trees.end(), p) != trees.end()) {
        logger::Warnf("项目 %s 与文件服务的目录同名, 其分类媒体与该目录相混, 请迁移该项目", p);
      }
    }
  } catch (const std::exception& e) {
    logger::Errorf("项目标识检查失败: %s", e.what());
  }
}

}  // namespace

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph) {
  auto store = std::make_shared<store::User>(graph.db, store::NewDeptTables(graph.db));
  graph.Offer(store);
  // The same object as the line above, offered under its read interface so that other domains need
  // not depend on the full store.
  graph.Offer<store::Reads>(store);
  graph.Offer<face::ActingUsers>(NewActingUsers(store, graph.Find<cache::ChangeNotices>()));
  graph.Offer(store::NewLoginRows(graph.db, {graph.redis, graph.Find<cache::ChangeNotices>()}));
  graph.Offer(std::make_shared<frame::PrivilegedCallers>(
      frame::PrivilegedCallers{logic::PrivilegedCaller(graph.db, store, graph.root_user())}));
  // The plain base module is enough, because the work of this step is the offers made above.
  return std::make_shared<frame::Module>();
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  auto store = graph.Use<store::User>();
  logic::Settings s;
  s.root_user = graph.root_user();
  s.app_key = graph.Section<std::string>("App.API.AK");
  s.app_secret = graph.Section<std::string>("App.API.SK");
  s.warning_kinds = graph.Section<std::string>("Warningkind");
  s.multi_project = graph.Section<bool>("MultiProject");
  s.password_cost = graph.Section<settings::PasswordHash>("PasswordHash");
  s.registration.open = graph.Section<bool>("App.Projects.OpenRegistration");
  s.registration.per_hour = graph.Section<int64_t>("App.Projects.RegistrationsPerHour");
  s.registration.file_server = graph.Section<std::string>("FileServer");
  // Built from the file server setting read just above, so that line must stay first. The list
  // serves twice: the logic gets it with the registration settings, and the start-up check
  // compares the existing projects with it.
  s.registration.reserved_folders = naming::FileServerTrees(
      s.registration.file_server, graph.Section<std::string>("MediaLibraryPath"),
      graph.Section<std::string>("SystemDefaultMediaLibrary"), graph.Section<std::string>("SVG"));
  // A start order without the data permissions: an ordinary caller sees only the own user.
  const auto table_data = graph.Find<permission::logic::LoginContexts>();
  const auto node_filters = graph.Find<permission::logic::NodeFilters>();
  logic::Deps d;
  d.store = store;
  d.tokens = graph.token_authority;
  d.redis = graph.redis;
  d.changes = {graph.redis, graph.Find<cache::ChangeNotices>()};
  d.log = graph.Use<oplog::logic::Writer>();
  d.project_settings = graph.Use<setting::store::SettingRows>();
  d.background = graph.background;
  d.credential_key = graph.credential_key;
  // Set even when `node_filters` is null, so the logic built here always has a visibility object,
  // and PermittedUsers is what meets the missing filters.
  d.visibility = std::make_shared<PermittedUsers>(graph.db, store, node_filters);
  d.phones = graph.Find<frame::ports::PhoneLookups>();
  // The user cache of the caches module; null in a start order without it.
  d.cache = graph.Find<frame::ports::UserCache>();
  // Copied before `s` is moved into the logic below. Read from `s` afterwards, the list would most
  // likely be empty and the check would find no clash.
  const std::vector<std::string> trees = s.registration.reserved_folders;
  auto users = std::make_shared<logic::User>(std::move(s), std::move(d));
  graph.Offer<logic::User>(users);
  WarnMeetingProjects(*users, trees);
  OfferBackupPart(graph);

  // Null in a start order without the login.
  const auto login = graph.Find<frame::ports::LoginVerifier>();
  auto user_provider = std::make_shared<provider::UserProvider>(users, graph.token_authority, graph.root_user(),
                                                               table_data);
  auto app_provider = std::make_shared<provider::AppProvider>(users, graph.token_authority);
  // Runs only when AddProviders is called, after this function has returned. Capturing the shared
  // pointers by value keeps both providers alive until then.
  Module::Providers providers = [user_provider, app_provider](router::GrpcRouter& services) {
    services.Serve(core::Bind(user_provider), Methods());
    services.Serve(core::Bind(app_provider), AppMethods());
  };
  // Two handlers over the same logic: the first, with the flag false, serves users and holds the
  // login check; the second, with the flag true, serves application users and has none. Passing
  // `login != nullptr` keeps the check route unregistered when there is no login to answer it.
  return std::make_shared<Module>(std::make_shared<handler::User>(users, graph.token_authority, false, login),
                                  std::make_shared<handler::User>(users, graph.token_authority, true),
                                  login != nullptr, std::move(providers));
}

void Module::AddRoutes(http::RouterGroup& core) {
  frame::AddRouteTable<handler::User>(core, users_, UserRoutes());
  if (check_) frame::AddRouteTable<handler::User>(core, users_, CheckRoutes());
  frame::AddRouteTable<handler::User>(core, apps_, AppRoutes());
}

void Module::AddProviders(router::GrpcRouter& services) {
  // The constructor lets the providers be left out, and calling an empty std::function would
  // throw.
  if (providers_) providers_(services);
}

}  // namespace user
