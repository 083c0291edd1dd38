#include "core/app/modules.h"

#include "core/app/cache_module.h"
#include "core/app/client_modules.h"
#include "core/app/record_departments.h"
#include "core/auth/module.h"
#include "core/collection/module.h"
#include "core/catalog/module.h"
#include "core/dashboard/module.h"
#include "core/dept/module.h"
#include "core/flow/module.h"
#include "core/login/module.h"
#include "core/message/module.h"
#include "core/model/module.h"
#include "core/oplog/entries/module.h"
#include "core/oplog/module.h"
#include "core/record/write/module.h"
#include "core/router/grpc_router.h"
#include "core/router/module.h"
#include "core/role/module.h"
#include "core/router/router.h"
#include "core/setting/module.h"
#include "core/site/module.h"
#include "core/static_files/module.h"
#include "core/system_variable/module.h"
#include "core/permission/module.h"
#include "core/user/module.h"

namespace app {

const std::vector<ModuleEntry>& StartOrder() {
  static const std::vector<ModuleEntry> order = {
      {"路由", router::NewModule},
      {"静态文件", static_files::NewModule},
      {"Redis客户端", NewRedisModule},
      {"令牌签发", NewTokenAuthorityModule},
      {"etcd客户端", NewEtcdModule},
      {"平台客户端", NewPlatformClientModule},
      {"数据库客户端", NewSqlModule},
      {"定时任务", NewSchedulerModule},
      {"设置", setting::NewModule},
      {"系统变量存储", system_variable::NewStoreModule},
      {"消息队列", NewMQModule},
      {"后台任务", NewBackgroundModule},
      {"操作日志写入", oplog::NewWriterModule},
      {"请求检查", auth::NewRequestGateModule},
      {"服务令牌", auth::NewTokenModule},
      {"脚本引擎", NewScriptModule},
      {"模型存储", model::NewModule},
      {"角色存储", role::NewStoreModule},
      {"部门存储", dept::NewStoreModule},
      {"部门记录读取", NewRecordDepartmentsModule},
      {"目录存储", catalog::NewStoreModule},
      {"用户", user::NewModule},
      {"角色", role::NewModule},
      {"部门", dept::NewModule},
      {"缓存", NewCacheModule},
      {"设置接口", setting::NewLogicModule},
      {"系统变量", system_variable::NewModule},
      {"流程触发", flow::NewModule},
      {"数据权限", permission::NewModule},
      {"操作日志", oplog::NewModule},
      {"画面", dashboard::NewModule},
      {"模型", model::NewLogicModule},
      {"数据写入", record::write::NewModule},
      {"数据采集写入", NewAcquisitionWritesModule},
      {"登录", login::NewModule},
      {"站内信", message::NewModule},
      {"配置集合", collection::NewModule},
      {"站点", site::NewModule},
      // The domains join here, each after the modules whose interfaces it uses.
  };
  return order;
}

void RegisterRoutes(const std::vector<std::shared_ptr<Module>>& modules, router::Router& router) {
  for (const auto& m : modules) {
    router.AddPublicRoutes([m](http::RouterGroup& core) { m->AddPublicRoutes(core); });
    router.AddRoutes([m](http::RouterGroup& core) { m->AddRoutes(core); });
  }
}

void RegisterProviders(const std::vector<std::shared_ptr<Module>>& modules, router::GrpcRouter& services) {
  for (const auto& m : modules) m->AddProviders(services);
}

}  // namespace app
