// Safe zones, OAuth client apps and the log of refused API calls.
#include "lib/entity/kinds.h"

namespace entity {

// The schema is built once, on the first call, and shared by reference after that. A missing num
// is stored as NULL, while 0 is kept as a value and read back.
const Schema& SafeZoneSchema() {
  static const Schema s = [] {
    Schema s("safezone", "safeZone");
    s.Id("安全区唯一标识");
    s.Name("安全区名称");
    s.Double("num", "安全值");
    s.Json("i18nProp", "i18nProp", DocType::kObject).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& OauthAppSchema() {
  static const Schema s = [] {
    Schema s("oauth_app", "oauthApp");
    s.Id(" Oauth应用唯一标识");
    s.Name("Oauth应用名称");
    s.Text("clientid", "客户端id");
    // Encrypted with the caller's key on write; an empty secret is stored as NULL.
    s.Credential("clientsecret", "客户端密钥");
    s.Text("domain", "户回调接⼝的url的前缀");
    s.Text("redirect_uri", "回调接⼝");
    s.Text("platform_uri", "平台地址");
    s.Json("i18nProp", "i18nProp", DocType::kObject).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& APIPermissionSchema() {
  static const Schema s = [] {
    Schema s("api_permission", "apimermission");
    s.Id("接口越权调用唯一标识");
    s.Text("remoteAddr", "ip");
    s.Text("url", "接口路径");
    s.Text("method", "请求方法");
    s.Text("content", "操作内容");
    // The relation's own index is off because idx_user below covers the column, which leaves user
    // with a single index.
    s.Relation("user", "用户ID", UserSchema).RowKey("userID").IdOnly().indexed = false;
    s.Time("time", "创建时间").ToRaw().NotNull().Filled();
    s.IndexOn("idx_user", false, {"user"});
    // The leading minus makes the column descending.
    s.IndexOn("idx_time", false, {"-time"});
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
