/*
 * Holds the fixed list the service is built from and passes the built modules on to the HTTP and
 * gRPC routers. The list only names builder functions: nothing is built until frame::BuildModules
 * walks it, and each builder finds in the graph what earlier ones have offered. The resulting
 * vector then goes to RegisterRoutes and RegisterProviders, so a module's place in the list also
 * sets when its routes and providers are registered. Clean-up takes the list backwards.
 */
#include "core/app/modules.h"

#include "core/acquisition/module.h"
#include "core/app/clients/client_modules.h"
#include "core/api_permission/module.h"
#include "core/app/stores/unique_indexes.h"
#include "core/app/stores/record_departments.h"
#include "core/app/stores/record_reads.h"
#include "core/auth/module.h"
#include "core/backup/module.h"
#include "core/collection/module.h"
#include "core/component/module.h"
#include "core/catalog/module.h"
#include "core/crypto/module.h"
#include "core/messaging/module.h"
#include "core/dashboard/module.h"
#include "core/dashboard_version/module.h"
#include "core/dept/module.h"
#include "core/flow/module.h"
#include "core/log_retention/module.h"
#include "core/login/module.h"
#include "core/login/share/module.h"
#include "core/media/module.h"
#include "core/media_library/module.h"
#include "core/message/module.h"
#include "core/model/module.h"
#include "core/oplog/entries/module.h"
#include "core/oplog/module.h"
#include "core/record/import/module.h"
#include "core/record/module.h"
#include "core/record/query/module.h"
#include "core/record/write/module.h"
#include "core/record/archive/module.h"
#include "core/router/grpc_router.h"
#include "core/router/module.h"
#include "core/role/module.h"
#include "core/router/router.h"
#include "core/setting/module.h"
#include "core/safezone/module.h"
#include "core/site/module.h"
#include "core/static_files/module.h"
#include "core/svg/module.h"
#include "core/system_variable/module.h"
#include "core/table_record/module.h"
#include "core/timeseries/module.h"
#include "core/timeseries/data_record/module.h"
#include "core/oauth_app/module.h"
#include "core/permission/module.h"
#include "core/realtime/module.h"
#include "core/user/module.h"

namespace app {

// Position decides what is built when. A builder that calls Graph::Use for a type offered only by
// a later entry gets std::logic_error, so an entry may move up only as far as the last one it
// depends on. The tier sorts nothing here; it labels the position, and the two must agree, with no
// entry standing after one of a later tier. As an example of the reverse clean-up, when etcd客户端
// fails to build, 变更通知, 令牌签发, Redis客户端, 静态文件 and 路由 are closed, in that order.
const std::vector<frame::ModuleEntry>& StartOrder() {
  using enum frame::Tier;
  // Filled on the first call and kept until the process exits, so the returned reference stays
  // valid for callers. The names are more than labels: StartOrderOf matches on them and the
  // clean-up chain reports them, so renaming an entry also means changing the sets and
  // expectations that spell it out.
  static const std::vector<frame::ModuleEntry> order = {
      {"路由", router::NewModule, kFrame},
      {"静态文件", static_files::NewModule, kFrame},
      {"Redis客户端", NewRedisModule, kFrame},
      {"令牌签发", NewTokenAuthorityModule, kFrame},
      {"变更通知", NewChangeNoticesModule, kFrame},
      {"etcd客户端", NewEtcdModule, kFrame},
      {"平台客户端", NewPlatformClientModule, kFrame},
      {"数据库客户端", NewSqlModule, kFrame},
      {"定时任务", NewSchedulerModule, kFrame},
      {"消息队列", NewMQModule, kFrame},
      {"时序客户端", timeseries::NewClientModule, kFrame},
      {"后台任务", NewBackgroundModule, kFrame},
      {"脚本引擎", NewScriptModule, kFrame},
      // Every domain's store, over the clients only.
      {"唯一索引迁移", NewUniqueIndexModule, kStore},
      {"设置", setting::NewModule, kStore},
      {"操作日志写入", oplog::NewWriterModule, kStore},
      {"系统变量存储", system_variable::NewStoreModule, kStore},
      {"登录限制存储", auth::NewStoreModule, kStore},
      {"模型存储", model::NewModule, kStore},
      {"角色存储", role::NewStoreModule, kStore},
      {"部门存储", dept::NewStoreModule, kStore},
      {"部门记录读取", NewRecordDepartmentsModule, kStore},
      {"用户存储", user::NewStoreModule, kStore},
      {"目录存储", catalog::NewStoreModule, kStore},
      {"画面存储", dashboard::NewStoreModule, kStore},
      {"数据权限存储", permission::NewStoreModule, kStore},
      {"记录读取", NewRecordReadsModule, kStore},
      // Every domain's logic, each after the logic it uses.
      {"请求检查", auth::NewRequestGateModule, kLogic},
      {"服务令牌", auth::NewTokenModule, kLogic},
      {"角色", role::NewModule, kLogic},
      {"部门", dept::NewModule, kLogic},
      {"缓存", acquisition::NewCacheModule, kLogic},
      // The setting and system-variable writes drop what the caches hold.
      {"设置接口", setting::NewLogicModule, kLogic},
      {"系统变量", system_variable::NewModule, kLogic},
      {"流程触发", flow::NewModule, kLogic},
      {"数据权限", permission::NewModule, kLogic},
      {"操作日志", oplog::NewModule, kLogic},
      {"媒体库", media_library::NewModule, kLogic},
      {"分类媒体", media::NewModule, kLogic},
      {"SVG图库", svg::NewModule, kLogic},
      {"登录", login::NewModule, kLogic},
      {"消息账号", messaging::NewModule, kLogic},
      {"用户", user::NewModule, kLogic},
      {"画面", dashboard::NewModule, kLogic},
      {"模型", model::NewLogicModule, kLogic},
      {"目录", catalog::NewModule, kLogic},
      {"数据查询", record::query::NewModule, kLogic},
      {"时序数据", timeseries::NewModule, kLogic},
      {"分析记录", timeseries::data_record::NewModule, kLogic},
      {"数据写入", record::write::NewModule, kLogic},
      {"数据导入", record::import::NewModule, kLogic},
      {"数据接口", record::NewModule, kLogic},
      {"表记录", table_record::NewModule, kLogic},
      {"表记录归档", record::archive::NewModule, kLogic},
      {"数据采集", acquisition::NewModule, kLogic},
      {"实时推送", realtime::NewModule, kLogic},
      {"站内信", message::NewModule, kLogic},
      {"配置集合", collection::NewModule, kLogic},
      {"站点", site::NewModule, kLogic},
      {"画面版本", dashboard_version::NewModule, kLogic},
      {"组件", component::NewModule, kLogic},
      {"安全区", safezone::NewModule, kLogic},
      {"OAuth应用", oauth_app::NewModule, kLogic},
      {"接口越权记录", api_permission::NewModule, kLogic},
      {"SM2解密", crypto::NewModule, kLogic},
      {"分享", login::share::NewModule, kLogic},
      {"日志管理", log_retention::NewModule, kLogic},
      // The parts of every domain above are taken by the backup, which comes last.
      {"备份", backup::NewModule, kLogic},
      // A new domain adds its store module to the first tier and its logic module to the
      // second, after the logic modules whose interfaces it uses.
  };
  return order;
}

// Walks the full list rather than `names`, so the set's own sorting has no effect: {"设置",
// "Redis客户端"} gives Redis客户端 first. Nothing a chosen module depends on is added for it; the caller
// lists those entries too or offers their types in the graph itself. An empty set gives an empty
// order.
std::vector<frame::ModuleEntry> StartOrderOf(const std::set<std::string>& names) {
  std::vector<frame::ModuleEntry> order;
  for (const auto& entry : StartOrder()) {
    // The match is exact, and a name that fits no entry is skipped without an error, so a misspelt
    // one shows up only as a missing module. The entry is copied, leaving the shared list
    // untouched.
    if (names.count(entry.name) != 0) order.push_back(entry);
  }
  return order;
}

void RegisterRoutes(const std::vector<std::shared_ptr<frame::Module>>& modules, router::Router& router) {
  for (const auto& m : modules) {
    // `m` is captured by value because the loop variable refers into the caller's vector. The
    // callback's own shared pointer keeps the module valid whenever the router runs it, even after
    // that vector is gone.
    router.AddPublicRoutes([m](http::RouterGroup& core) { m->AddPublicRoutes(core); });
    // Both kinds are handed over in one pass, so putting the public routes of all modules ahead of
    // the request check is left to the router.
    router.AddRoutes([m](http::RouterGroup& core) { m->AddRoutes(core); });
  }
}

void RegisterProviders(const std::vector<std::shared_ptr<frame::Module>>& modules, router::GrpcRouter& services) {
  // Unlike the routes, providers are added during this call, with no callback kept, so the modules
  // must already be fully built.
  for (const auto& m : modules) m->AddProviders(services);
}

}  // namespace app
