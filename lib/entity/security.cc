// Safe zones, OAuth client apps and the log of refused API calls.
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"

namespace entity {

namespace json = boost::json;

namespace {

// The client secret is stored encrypted, like the credentials of the settings.
void ClientSecretTo(const Schema& s, const Field& f, const json::object& doc, Row& row) {
  const json::value* v = doc.if_contains(f.key);
  if (!v || !v->is_string() || v->get_string().empty()) return;
  try {
    row.Set(f.column.name, EncryptCredential(v->get_string()));
  } catch (const std::exception& e) {
    s.FailTo(f, e.what());
  }
}

void ClientSecretFrom(const Schema& s, const Field& f, const Row& row, json::object& doc) {
  if (row.IsNull(f.column.name)) return;
  try {
    doc[f.key] = DecryptCredential(row.Text(f.column.name));
  } catch (const std::exception& e) {
    s.FailFrom(f, e.what());
  }
}

}  // namespace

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
    Field& secret = s.Custom("clientsecret", "clientsecret", DocType::kText, ClientSecretTo, ClientSecretFrom);
    secret.column.comment = "客户端密钥";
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
    s.Relation("user", "用户ID", UserSchema).RowKey("userID").IdOnly().indexed = false;
    s.Time("time", "创建时间").ToRaw().NotNull().Filled();
    s.IndexOn("idx_user", false, {"user"});
    s.IndexOn("idx_time", false, {"-time"});
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
