// One rich document per kind and its JSON form after document -> row -> document, shared
// by the conversion tests and the storage tests.
#pragma once

#include <vector>

#include "lib/entity/kinds.h"

namespace entity::kind_test {

// A document and the text expected once it has become a row of its kind and a document again. The
// two texts are kept apart because they often differ: the trip reorders keys, gives times a zone,
// drops some values and adds others. RoleSchema's case comes back unchanged, while
// DashboardDraftSchema's loses user and dashboard. Both are literals, so the expected text does
// not depend on the code being tested. Cases are filled by position, schema, then doc, then want;
// the last two have the same type, so swapping them still compiles and shows up only when a test
// runs.
struct RoundTripCase {
  // Refers to the schema itself, not a copy, so the schema must outlive the table below.
  // ReportSchema and ReportCopySchema meet that by returning a static built on first use; a schema
  // built inside the initializer would leave the reference dangling. The reference also makes a
  // case copyable but not assignable, which is enough for the initializer list the vector is
  // copied from. The schema governs both directions, so a document has to be paired with its own
  // kind: ReportSchema has a dataList field where ReportCopySchema has data, and each lacks the
  // other's.
  const Schema& schema;
  // The input, a raw string so that its quotes need no escapes. The literal ends at the first
  // closing parenthesis followed by a quote, so a value containing that pair would need a
  // raw-string delimiter. Times are given without a zone, as in 2024-05-01 08:00:00, and a
  // relation such as creator as an object with its id. Keys may be left out, and that is not the
  // same as giving them empty: DashboardSchema's applyStyle is given as "" and comes back, while
  // ReportCopySchema's case has no type and gets none back.
  const char* doc;
  // The expected JSON, with keys in the order in which the kind lists its fields rather than that
  // of the input. ReportCopySchema's input has data before startTime, but BuildReport adds
  // startTime first and data near the end, so the text here runs id, name, startTime, data. Adding
  // or moving a field of a kind can therefore change this text while the input stays as it is. A
  // field may also show without being given, as notShowCode does in SettingSchemaNoStruct's case,
  // where it appears as false. The text is compact, with no spaces between tokens.
  const char* want;
};

// The function is inline so that several source files can include the header, and the language
// then gives them all the one static list inside it. The list is built on the first call, not at
// program start, so the schema functions it calls run when a test first asks for cases, and each
// returns a finished schema before its reference is stored. C++ runs that first build once even
// when threads call together. The result is const, so one test cannot alter the cases another one
// reads, and tests may walk the list in any order.
inline const std::vector<RoundTripCase>& RoundTripCases() {
  // The entries also record what a kind changes on the way. Zoneless times gain a zone, 2024-05-01
  // 08:00:00 becoming 2024-05-01T08:00:00+08:00, so the cases hold where such times are read as
  // UTC+8. A relation may vanish, as creator does for ReportSchema; gain blank account fields, as
  // user does for APIPermissionSchema; or become an id, as parent c0 becomes parentId c0 for
  // CatalogSchema. DeptSchemaNoStruct returns both parent and parentId. Empty containers can be
  // dropped, like extra in FlowSchema's case, and times not given can appear as
  // 0001-01-01T00:00:00Z, as in BackupSchema's.
  static const std::vector<RoundTripCase> cases = {
      {SettingSchemaNoStruct(),
       R"({"id":"default","name":"系统","warning":{"warnTag":true},"logSaveRule":{"login":true},"email":{"host":"smtp","password":"pw"},"propTag":"p","onlineCheck":true,"logo":"","layout":"side","noOpExpire":30,"routers":[{"path":"/"}],"language":"zh","scene":"s","dependencies":{"a":1},"pageSize":{"n":10}})",
       R"({"id":"default","name":"系统","warning":{"warnTag":true},"logSaveRule":{"login":true},"email":{"host":"smtp","password":"pw"},"wechat":null,"propTag":"p","onlineCheck":true,"dingtalk":null,"sms":null,"rectption_login_page":null,"notShowCode":false,"notShowCodeAdmin":false,"loginDuration":null,"loginLimit":null,"loginLimitAdmin":null,"logo":"","layout":"side","noOpExpire":30,"routers":[{"path":"/"}],"language":"zh","safeRequest":false,"reception_system_name":false,"scene":"s","dependencies":{"a":1},"pageSize":{"n":10}})"},
      {SystemVariableSchema(),
       R"({"id":"v1","name":"温度","type":"number","uid":"001","value":2.5,"catalog":{"id":"c1"},"createTime":"2024-05-01","i18nProp":{"en":"t"}})",
       R"({"id":"v1","name":"温度","type":"number","uid":"001","value":2.5,"i18nProp":{"en":"t"}})"},
      {APIPermissionSchema(),
       R"({"id":"a1","remoteAddr":"10.0.0.1","url":"/core/x","method":"GET","content":"读","user":{"id":"u1"},"time":"2024-05-01 08:00:00"})",
       R"({"id":"a1","remoteAddr":"10.0.0.1","url":"/core/x","method":"GET","content":"读","user":{"id":"u1","sleepTimeouttime":"","examineType":"","examineStatus":"","examineObj":null,"examineFinal":"","old_password":"","new_password":"","password2":""},"time":"2024-05-01T08:00:00+08:00"})"},
      {OauthAppSchema(),
       R"({"id":"o1","name":"app","clientid":"cid","clientsecret":"sec","domain":"d","redirect_uri":"r","platform_uri":"p","i18nProp":{"a":"b"}})",
       R"({"id":"o1","name":"app","clientid":"cid","clientsecret":"sec","domain":"d","redirect_uri":"r","platform_uri":"p","i18nProp":{"a":"b"}})"},
      {UserSchemaNoStruct(),
       R"({"id":"u1","name":"张三","password":"h","isSuper":false,"email":"a@b","phone":"1","permission":["p1"],"extra":{"k":1},"expireUse":60,"mainmenu":[{"m":1}],"timeoutTimeUse":"2024-05-01 08:00:00","pwdExpireConfig":{"hasPwdExpire":true,"pwdExpire":30},"custom":{"c":1},"status":"ok","examineType":"t","oldPwdList":["h0"],"tableSetting":[{"id":"t1"}]})",
       R"({"id":"u1","name":"张三","password":"h","isSuper":false,"tableSetting":[{"id":"t1"}],"email":"a@b","phone":"1","permission":["p1"],"extra":{"k":1},"expireUse":60,"mainmenu":[{"m":1}],"timeoutTimeUse":"2024-05-01T08:00:00+08:00","pwdExpireConfig":{"hasPwdExpire":true,"pwdExpire":30},"custom":{"c":1},"status":"ok","sleepTimeouttime":"","examineType":"t","examineStatus":"","examineObj":null,"examineFinal":"","oldPwdList":["h0"],"old_password":"","new_password":"","password2":""})"},
      {RoleSchema(),
       R"({"id":"r1","name":"管理员","description":"d","permission":["a"],"dashboard":{"id":"d1"},"disabled":false,"mainmenu":[{"a":1}],"isBlackList":true,"highSetting":{"h":1},"i18nProp":{"en":"admin"}})",
       R"({"id":"r1","name":"管理员","description":"d","permission":["a"],"dashboard":{"id":"d1"},"disabled":false,"mainmenu":[{"a":1}],"isBlackList":true,"highSetting":{"h":1},"i18nProp":{"en":"admin"}})"},
      {DeptSchemaNoStruct(),
       R"({"id":"d1","name":"研发","fullName":"公司/研发","dataSetting":[{"selectType":"all"}],"parent":{"id":"d0"}})",
       R"({"id":"d1","name":"研发","fullName":"公司/研发","dataSetting":[{"selectType":"all"}],"parent":{"id":"d0"},"parentId":"d0"})"},
      {TableSchema(),
       R"({"id":"t1","title":"泵","schema":{"f":{"type":"string"}},"permission":{"view":1},"creator":{"id":"u1"},"function":["device"],"catalog":{"id":"c1"},"defaultProperties":{"name":{}},"order":3,"showField":"name","icon":"i","draft":{"d":1},"dataSource":{"get":"g"},"i18nProp":{"en":"p"},"languageType":{"zh":true}})",
       R"({"id":"t1","title":"泵","schema":{"f":{"type":"string"}},"permission":{"view":1},"function":["device"],"defaultProperties":{"name":{}},"order":3,"showField":"name","icon":"i","draft":{"d":1},"dataSource":{"create":"","createMany":"","delete":"","deleteMany":"","update":"","updateMany":"","replace":"","get":"g","getMany":"","count":""},"i18nProp":{"en":"p"},"languageType":{"zh":true}})"},
      {DataRecordSchema(),
       R"({"id":"q1","name":"日报","params":{"a":1},"filter":{"b":2},"permission":{"permissionType":"user"},"permissionType":"all","creator":{"id":"u1"},"createTime":"2024-05-01 08:00:00","type":"line","settings":{"s":1},"i18nProp":{"e":1}})",
       R"({"id":"q1","name":"日报","params":{"a":1},"filter":{"b":2},"permission":{"permissionType":"user"},"permissionType":"all","createTime":"2024-05-01T08:00:00+08:00","type":"line","settings":{"s":1},"i18nProp":{"e":1}})"},
      {RuleTableSchema(),
       R"({"id":"r1","name":"高温","type":"limit","description":"d","range":{"r":1},"settings":{"s":1},"warnType":["sms"],"level":"1","warnIntervalObj":{"i":1},"i18nProp":{"e":1}})",
       R"({"id":"r1","name":"高温","type":"limit","description":"d","range":{"r":1},"settings":{"s":1},"warnType":["sms"],"level":"1","warnIntervalObj":{"i":1},"i18nProp":{"e":1}})"},
      {CatalogSchema(),
       R"({"id":"c1","name":"目录","type":"dashboard","user":{"id":"u1"},"parent":{"id":"c0"},"order":1,"site":{"id":"s1"},"i18nProp":{"e":1}})",
       R"({"id":"c1","name":"目录","type":"dashboard","parentId":"c0","order":1,"i18nProp":{"e":1}})"},
      {DashboardSchema(),
       R"({"id":"d1","name":"首页","cover":"c.png","needPermission":"p","remark":"r","draftStatus":"s","draft":"x","data":"{}","dashboardModel":"m","isDelete":false,"notShowCode":true,"site":{"id":"s1"},"user":{"id":"u1"},"table":{"id":"t1"},"tableData":{"id":"r1"},"catalog":{"id":"c1"},"settings":{"a":1},"autosave":true,"applyStyle":"","resource":"res","i18nProp":{"e":1}})",
       R"({"id":"d1","name":"首页","cover":"c.png","needPermission":"p","remark":"r","draftStatus":"s","draft":"x","data":"{}","dashboardModel":"m","isDelete":false,"notShowCode":true,"settings":{"a":1},"autosave":true,"applyStyle":"","resource":"res","i18nProp":{"e":1}})"},
      {DashboardDraftSchema(),
       R"({"id":"v1","versionName":"v1.0","remark":"r","draft":"x","canvas":"c","username":"张三","user":{"id":"u1"},"dashboard":{"id":"d1"}})",
       R"({"id":"v1","versionName":"v1.0","remark":"r","draft":"x","canvas":"c","username":"张三"})"},
      {LogSchema(),
       R"({"id":"l1","remoteAddr":"1.2.3.4","type":"login","time":"2024-05-01 08:00:00","message":"m","data":{"a":1},"oldData":{"b":2},"extra":{"e":1},"signatures":[1],"ext":{"x":1},"user":{"id":"u1"},"userops":{"id":"u2"},"tableDatas":[{"id":"r1"}],"tableData":{"id":"r0"},"extName":"n","userName":"张三","diff":"d","needPermission":"p","authorizers":["a"],"dataTmpName":"dt","objTmpName":"ot","level":"info","departmentIds":["d1"]})",
       R"({"id":"l1","remoteAddr":"1.2.3.4","time":"2024-05-01T08:00:00+08:00","message":"m","data":{"a":1},"oldData":{"b":2},"extra":{"e":1},"signatures":[1],"user":{"id":"u1","sleepTimeouttime":"","examineType":"","examineStatus":"","examineObj":null,"examineFinal":"","old_password":"","new_password":"","password2":""},"userops":{"id":"u2","sleepTimeouttime":"","examineType":"","examineStatus":"","examineObj":null,"examineFinal":"","old_password":"","new_password":"","password2":""},"ext":{"x":1},"tableDatas":[{"id":"r1"}],"extName":"n","userName":"张三","type":"login","diff":"d","needPermission":"p","authorizers":["a"],"dataTmpName":"dt","objTmpName":"ot","level":"info","departmentIds":["d1"],"dataSetting":{"table":{"id":"","title":""},"selectType":"","selectRecord":null,"query":null}})"},
      {WarningSchema(),
       R"({"id":"w1","level":"1","uid":"001","type":["a"],"status":"s","processed":"p","desc":"d","audio":"a.mp3","interval":5,"ruleid":"r1","remark":"rm","table":{"id":"t1"},"tableData":{"id":"r1"},"fields":[{"f":1}],"recoveryFields":[],"recoveryTime":"2024-05-01 08:00:00","confirmTime":"2024-05-01 09:00:00","handleTime":"2024-05-01 10:00:00","other":{"o":1},"warnTag":{"t":1},"timesOfPlay":2,"handle":true,"alert":false,"handleUser":{"id":"u1"},"confirmUser":{"id":"u2"}})",
       R"({"id":"w1","level":"1","uid":"001","type":["a"],"status":"s","processed":"p","desc":"d","audio":"a.mp3","interval":5,"ruleid":"r1","remark":"rm","fields":[{"f":1}],"recoveryTime":"2024-05-01T08:00:00+08:00","confirmTime":"2024-05-01T09:00:00+08:00","handleTime":"2024-05-01T10:00:00+08:00","other":{"o":1},"warnTag":{"t":1},"timesOfPlay":2,"handle":true,"alert":false})"},
      {MessageSchema(),
       R"({"id":"m1","messageType":"flow","optType":"add","data":{"d":1},"record":{"r":1},"createTime":"2024-05-01 08:00:00","isRead":false,"isDelete":true})",
       R"({"id":"m1","messageType":"flow","optType":"add","data":{"d":1},"createTime":"2024-05-01T08:00:00+08:00","record":{"r":1},"isRead":false,"isDelete":true})"},
      {FlowSchema(),
       R"({"id":"f1","name":"审批","flow":{"n":1},"settings":{"s":1},"type":"t","disable":false,"isDelete":false,"invalid":false,"notSaveLog":true,"createTime":"2024-05-01 08:00:00","modifyTime":"2024-05-02 08:00:00","startTime":"2024-05-03 08:00:00","endTime":"2099-05-04 08:00:00","extra":{},"publishFlow":[{"v":1}],"status":"pub","hasNoPublish":false,"i18nProp":{"e":1}})",
       R"({"id":"f1","name":"审批","flow":{"n":1},"settings":{"s":1},"type":"t","disable":false,"isDelete":false,"invalid":false,"notSaveLog":true,"createTime":"2024-05-01T08:00:00+08:00","modifyTime":"2024-05-02T08:00:00+08:00","startTime":"2024-05-03T08:00:00+08:00","endTime":"2099-05-04T08:00:00+08:00","publishFlow":[{"v":1}],"status":"pub","hasNoPublish":false,"i18nProp":{"e":1}})"},
      {FlowTaskSchema(),
       R"({"id":"t1","jobKey":"j","process":"p","value":{"v":1},"elementId":"e","elementJob":"ej","type":"t","variables":{"x":1},"bpmnProcessId":{"id":"f1"},"data":{"d":1},"processinstancekey":7,"createTime":"2024-05-01 08:00:00","processTime":"2024-05-01 09:00:00","oldFlow":{"o":1}})",
       R"({"id":"t1","jobKey":"j","process":"p","value":{"v":1},"elementId":"e","elementJob":"ej","type":"t","variables":{"x":1},"data":{"d":1},"processTime":"2024-05-01T09:00:00+08:00","processinstancekey":7,"oldFlow":{"o":1},"createTime":"2024-05-01T08:00:00+08:00"})"},
      {EventSchema(),
       R"({"id":"e1","name":"事件","settings":{"s":1},"type":"t","handlersIds":["h1"]})",
       R"({"id":"e1","name":"事件","settings":{"s":1},"type":"t"})"},
      {EventHandlerSchema(),
       R"({"id":"h1","handlername":"处理","settings":{"s":1},"type":"t","event":{"id":"e1"}})",
       R"({"id":"h1","handlername":"处理","settings":{"s":1},"type":"t"})"},
      {ReportSchema(),
       R"({"id":"r1","name":"月报","interval":"month","interval_num":1,"type":"sum","reportType":"r","canEdit":"yes","startTime":"01","createTime":"2024-05-01 08:00:00","catalog":{"id":"c1"},"tableInfo":{"id":"t1"},"tableData":{"id":"d1"},"table":{"t":1},"creator":{"id":"u1"},"modifyTime":"2024-05-02 08:00:00","printTime":"2024-05-03 08:00:00","exportTime":"2024-05-04 08:00:00","dataList":[{"a":1}],"i18nProp":{"e":1}})",
       R"({"id":"r1","name":"月报","interval":"month","interval_num":1,"type":"sum","reportType":"r","canEdit":"yes","startTime":"01","createTime":"2024-05-01T08:00:00+08:00","table":{"t":1},"modifyTime":"2024-05-02T08:00:00+08:00","printTime":"2024-05-03T08:00:00+08:00","exportTime":"2024-05-04T08:00:00+08:00","dataList":[{"a":1}],"i18nProp":{"e":1}})"},
      {ReportCopySchema(),
       R"({"id":"r1","name":"副本","data":{"a":1},"startTime":""})",
       R"({"id":"r1","name":"副本","startTime":"","data":{"a":1}})"},
      {BackupSchema(),
       R"({"id":"b1","name":"备份","status":"done","type":"export","log":"ok","path":"/b","tableIds":["t1"],"tableTitles":["泵"],"item":{"mongodb":true}})",
       R"({"id":"b1","name":"备份","status":"done","type":"export","log":"ok","path":"/b","tableIds":["t1"],"tableTitles":["泵"],"item":{"fileServer":false,"html":false,"mongodb":true,"influxdb":false},"createTime":"0001-01-01T00:00:00Z","updateTime":"0001-01-01T00:00:00Z"})"},
      {BackupCycleSchema(),
       R"({"id":"c1","name":"每天","fileName":"f","disable":true,"item":{"html":true},"cycle":{"count":1,"unit":"d"},"i18nProp":{"e":1},"keep":3})",
       R"({"id":"c1","name":"每天","fileName":"f","item":{"fileServer":false,"html":true,"mongodb":false,"influxdb":false},"cycle":{"count":1,"unit":"d"},"disable":true,"i18nProp":{"e":1},"keep":3})"},
      {TaskManagerSchema(),
       R"({"id":"t1","type":"backup","status":"run","mark":"m","startTime":"2024-05-01 08:00:00","creator":{"id":"u1"},"content":{"c":1},"progress":0.5})",
       R"({"id":"t1","mark":"m","type":"backup","startTime":"2024-05-01T08:00:00+08:00","content":{"c":1},"status":"run","progress":0.5})"},
      {ArchiveTableDataSettingSchema(),
       R"({"id":"a1","name":"归档","table":"t1","interval":30,"disable":false,"query":{"q":1},"settings":{"s":1},"i18nProp":{"e":1}})",
       R"({"id":"a1","name":"归档","interval":30,"query":{"q":1},"table":"t1","disable":false,"settings":{"s":1},"i18nProp":{"e":1}})"},
      {DeleteTableDataSettingSchema(),
       R"({"id":"a1","name":"清理","table":"t1","interval":30,"disable":true,"hasArchive":false,"query":{"q":1},"settings":{"s":1},"i18nProp":{"e":1},"duration":7})",
       R"({"id":"a1","name":"清理","interval":30,"query":{"q":1},"table":"t1","disable":true,"hasArchive":false,"settings":{"s":1},"i18nProp":{"e":1},"duration":7})"},
      {ComponentSchema(),
       R"({"id":"c1","name":"组件","cells":{"c":1},"user":{"id":"u1"},"cellKey":"k","initLayout":{"l":1},"params":{"p":1},"imgUrl":"i.png","i18nProp":{"e":1}})",
       R"({"id":"c1","name":"组件","cells":{"c":1},"cellKey":"k","initLayout":{"l":1},"params":{"p":1},"imgUrl":"i.png","i18nProp":{"e":1}})"},
      {ProjectSchema(),
       R"({"id":"p1","name":"项目","user":{"id":"u1"},"industry":"","remarks":"r","status":true,"default":false,"hasSSO":true,"bgColor":"#fff","projectType":"t","planId":"pl","createTime":"2024-05-01 08:00:00","i18nProp":{"e":1}})",
       R"({"id":"p1","name":"项目","user":{"id":"u1"},"industry":"","remarks":"r","createTime":"2024-05-01T08:00:00+08:00","default":false,"status":true,"bgColor":"#fff","projectType":"t","planId":"pl","hasSSO":true,"i18nProp":{"e":1}})"},
      {VskUserSchema(),
       R"({"id":"u1","name":"租户","password":"p","ak":"a","sk":"s","type":1,"industry":"i","telephone":"t","company":"c","remarks":"r","status":true,"privileges":[1,2],"createTime":"2024-05-01 08:00:00"})",
       R"({"id":"u1","name":"租户","password":"p","ak":"a","sk":"s","type":1,"industry":"i","telephone":"t","company":"c","remarks":"r","createTime":"2024-05-01T08:00:00+08:00","status":true,"privileges":[1,2]})"},
  };
  // Callers get the list itself, so a case taken by reference stays valid after the call, and the
  // const list cannot grow and move it. A kind is covered only when it has an entry above; nothing
  // derives the list from the schemas, so a new kind needs its own. Its want must spell out nested
  // records in full where the kind fills them in: BackupSchema's item goes in as {"mongodb":true}
  // and returns with fileServer, html and influxdb false, and TableSchema's dataSource goes in
  // with get alone and returns ten members, nine of them blank.
  return cases;
}

}  // namespace entity::kind_test
