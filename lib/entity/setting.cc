// The project settings record: one row of "setting" with messaging accounts, login rules,
// the look of the front end, alarm settings and integration settings. The typed document
// reads the account and login parts into value records; the generic one passes them on.
#include "lib/entity/kinds.h"

#include <stdexcept>

namespace entity {

namespace json = boost::json;

// Members are written in the order declared here, so moving one changes the stored text. A missing
// member takes the default of its type: a part with nothing set reads as host "", port 0, from "",
// to null, password "".
const ValueRecord& Email() {
  static const ValueRecord r =
      ValueRecord("Email", true).Text("host").Int("port").Text("from").TextList("to").Text("password");
  return r;
}

const ValueRecord& Wechat() {
  static const ValueRecord r = ValueRecord("Wechat", true).Text("appid").Text("secret");
  return r;
}

// agentid is a number here but text in Dingtalk, so the two records do not accept the same
// documents.
const ValueRecord& WechatEE() {
  static const ValueRecord r = ValueRecord("WechatEE", true).Text("corpid").Text("secret").Double("agentid");
  return r;
}

const ValueRecord& Dingtalk() {
  static const ValueRecord r = ValueRecord("Dingtalk", true).Text("agentid").Text("appKey").Text("appSecret");
  return r;
}

const ValueRecord& Sms() {
  static const ValueRecord r = ValueRecord("Sms", true).Text("appKey").Text("appSecret").Text("signName");
  return r;
}

const ValueRecord& RectptionLoginPage() {
  static const ValueRecord r = ValueRecord("RectptionLoginPage", true).Text("id").Bool("showCode").Text("name");
  return r;
}

// count and unit take a value of any JSON type and stay null when missing, while time falls back
// to 0, which gives {"time":0,"count":null,"unit":null}.
const ValueRecord& LoginDuration() {
  static const ValueRecord r = ValueRecord("LoginDuration", true).Int("time").Any("count").Any("unit");
  return r;
}

const ValueRecord& LoginLimit() {
  static const ValueRecord r = ValueRecord("LoginLimit", true).Int("count").Text("type");
  return r;
}

// duration is itself a record, so a stored {"count":3} reads in the typed document as count 3 with
// a complete duration made of defaults.
const ValueRecord& ErrorLogin() {
  static const ValueRecord r = ValueRecord("ErrorLogin", true).Int("count").Rec("duration", LoginDuration);
  return r;
}

const ValueRecord& PasswordLength() {
  static const ValueRecord r = ValueRecord("PasswordLength", true).Int("max").Int("min");
  return r;
}

namespace {

// WarningKind and WarningFilter are the element records of the two lists in WarningSetting, so a
// change to either changes what SettingToStruct accepts and returns.
const ValueRecord& WarningKind() {
  static const ValueRecord r = ValueRecord("WarningKind", true).Text("id").Text("name").Bool("alert").Bool("handle");
  return r;
}

const ValueRecord& WarningFilter() {
  static const ValueRecord r = ValueRecord("WarningFilter", true)
                                   .Text("id")
                                   .Text("name")
                                   .RecList("tableSetting", GeneralTable)
                                   .RecList("tableDataSetting", DataSetting);
  return r;
}

// A typed part of the settings: a value record in the typed document (made empty when the
// column is NULL), a generic object in the other; `secrets` are kept encrypted when stored.
Field& Part(Schema& s, bool typed, std::string column, std::string comment, RecordRef record,
            std::vector<std::string> secrets = {}) {
  // The typed field is parsed with the record, so members are checked and filled in; the generic
  // one takes an object as it is. The returned reference lets the caller add Always or Err to the
  // same field.
  Field& f = typed ? s.Json(std::move(column), std::move(comment), DocType::kRecord, record).ZeroWhenNull()
                   : s.Json(std::move(column), std::move(comment), DocType::kObject);
  // Set on both branches, so the same members are encrypted whichever schema writes the row.
  f.Secrets(std::move(secrets));
  return f;
}

// Both schemas describe one table with the same columns in the same order; typed changes nothing
// but how Part declares its fields. A column added here reaches both documents, but a block
// declared with s.Json directly stays generic even in the typed one.
Schema BuildSetting(bool typed) {
  const DocType obj = DocType::kObject;
  Schema s("setting", "setting");
  s.Id("系统配置唯一标识").Always();
  s.Name("系统配置名称").Always();
  // A generic object in both schemas; SettingToStruct turns it into the WarningSetting record on
  // request.
  s.Json("warning", "报警配置", obj).Always();
  s.Json("logSaveRule", "操作日志保存策略", obj).Always();
  // Always keeps the key in the marshalled text when the column is NULL: the generic document then
  // shows "email":null.
  Part(s, typed, "email", "邮箱配置", Email, {"password"}).Always();
  Part(s, typed, "wechat", "微信配置", Wechat, {"secret"}).Always();
  s.Text("propTag", "数据点").Always();
  // Has no unset state: a missing value is stored as false, and NULL is read as false.
  s.BoolAlways("onlineCheck", "在线").Always();
  Part(s, typed, "dingtalk", "钉钉配置", Dingtalk, {"appSecret"}).Always();
  Part(s, typed, "sms", "短信配置", Sms, {"appSecret"}).Always();
  Part(s, typed, "rectption_login_page", "登录页配置", RectptionLoginPage).Always();
  s.BoolAlways("notShowCode", "不显示台前台验证码").Always();
  s.BoolAlways("notShowCodeAdmin", "不显示后台验证码").Always();
  Part(s, typed, "loginDuration", "登录有效期配置", LoginDuration).Always();
  Part(s, typed, "loginLimit", "前台登录人数配置", LoginLimit).Always();
  Part(s, typed, "loginLimitAdmin", "后台登录人数配置", LoginLimit).Always();
  // Text would turn "" into NULL; this keeps the empty text, so a cleared logo stays different
  // from one that was not set.
  s.TextAsIs("logo", "logo图标");
  s.Text("reception_logo", "登录图标");
  s.Text("reception_name", "登录名称");
  s.Json("dashboardconfig", "画面配置", obj);
  s.Json("nodeconfig", "资产配置", obj);
  s.Json("mainmenu", "主菜单配置", DocType::kObjectList);
  s.Text("layout", "布局");
  s.Json("theme", "主题配置", obj);
  s.Json("customPage", "自定义配置", obj);
  s.Json("rectption_logout_page", "登出页配置", obj);
  s.Text("layout_mode", "布局模式");
  s.Json("hikSettings", "Hik配置", obj);
  s.Text("copyright", "版权");
  s.Json("mobilePage", "移动端主页配置", obj);
  // Err replaces the column name in error messages: a bad value is reported as "setting field
  // MobileTheme err, ".
  s.Json("mobileTheme", "移动端主题", obj).Err("MobileTheme");
  s.Json("rectption_login_next_page", "下一个登录页", obj).Err("Rectption_login_next_page");
  s.Int("rectption_login_next_page_hangtime", "下一个登录页");
  s.TextAsIs("backgroundImage", "背景图片");
  s.TextAsIs("loadingImage", "加载图片");
  s.Json("tolmuDb", "tolmuDb配置", obj);
  s.Json("ruzSettings", "ruz配置", obj);
  s.Int("noOpExpire", "不操作超时时间长度");
  s.Int("noOpExpireAdmin", "不操作超时时间长度(中台)");
  s.Json("routers", "routes", DocType::kObjectList).Err("Routes");
  s.Json("ftpSettings", "ftpSettings", obj).Err("FtpSettings");
  s.Json("pressMoney", "pressMoney", obj).Err("PressMoney");
  Part(s, typed, "errorLogin", "登录错误次数配置", ErrorLogin).Err("ErrorLogin");
  Part(s, typed, "errorLoginAdmin", "登录错误次数配置(中台)", ErrorLogin).Err("ErrorLoginAdmin");
  Part(s, typed, "passwordLength", "密码长度", PasswordLength).Err("PasswordLength");
  s.Json("noOpExpireSetting", "NoOpExpireSetting", obj).Err("NoOpExpireSetting");
  s.Json("noOpExpireAdminSetting", "NoOpExpireAdminSetting", obj).Err("NoOpExpireAdminSetting");
  s.Text("language", "语言");
  s.Json("userExpand", "userExpand", obj).Err("UserExpand");
  Part(s, typed, "wechatEE", "企业微信", WechatEE, {"secret"}).Err("WechatEE");
  s.Json("gisSettings", "gisSettings", obj).Err("GisSettings");
  s.BoolAlways("safeRequest", "安全请求").Always();
  s.BoolAlways("reception_system_name", "前台系统名称").Always();
  s.Text("scene", "场景");
  // Errors on this column are reported under LogInSetting, not log, which matters when tracing a
  // message back to its column.
  s.Json("log", "日志", obj).Err("LogInSetting");
  s.Json("i18n", "国际化配置", obj).Err("I18N");
  s.Json("dependencies", "依赖", obj).Err("Dependencies").Always();
  s.Json("i18nProp", "i18nProp", obj).Err("I18nProp");
  s.Text("pointTableType", "点表类型");
  s.Json("pageSize", "pageSize", obj).Err("PageSize");
  // A credential may sit in any block, at any depth: every block is walked by name, beside
  // the named members of the typed parts.
  s.SecretsByNameInEveryDocument();
  s.Finish();
  return s;
}

}  // namespace

// Applied by SettingToStruct and by neither schema. A missing flag becomes false, while a missing
// list becomes null, not [].
const ValueRecord& WarningSetting() {
  static const ValueRecord r = ValueRecord("WarningSetting", true)
                                   .Bool("warnTag")
                                   .Text("audio")
                                   .RecList("warningkind", WarningKind)
                                   .Bool("show_recovery")
                                   .Bool("show_all")
                                   .Bool("alarm_sound")
                                   .Bool("alarm_card")
                                   .RecList("warningfilter", WarningFilter);
  return r;
}

// Reads a NULL part as a record of defaults and refuses a member of the wrong type, such as an
// email port given as "25".
const Schema& SettingSchema() {
  static const Schema s = BuildSetting(true);
  return s;
}

// Leaves a NULL part out of the decoded object, so callers must check for the key. Secrets are
// sealed and opened as in the typed schema.
const Schema& SettingSchemaNoStruct() {
  static const Schema s = BuildSetting(false);
  return s;
}

json::object SettingToStruct(const json::object& setting) {
  // Work on a copy, so the caller's document keeps its own warning and the other keys pass through
  // unchanged.
  json::object view = setting;
  const json::value* warning = setting.if_contains("warning");
  try {
    // A missing warning is normalized from JSON null, which gives a record of defaults: warnTag
    // false, warningkind null.
    view["warning"] = WarningSetting().Normalize(warning ? *warning : json::value());
  } catch (const std::exception& e) {
    // A wrong member type ends here: {"audio":1} throws because audio is text. The cause follows
    // the prefix.
    throw std::runtime_error(std::string("unable to unmarshal into dst: ") + e.what());
  }
  return view;
}

}  // namespace entity
