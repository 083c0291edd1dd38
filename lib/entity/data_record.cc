// Saved data queries with their permitted departments and users, and alarm rules.
#include "lib/entity/kinds.h"
#include "lib/entity/link.h"

namespace entity {

// Members are written in this order whatever order the document used, and absent ones are left
// out: a document with permissionType before department is stored with department first and no
// user key.
const ValueRecord& DataRecordPermissionSchema() {
  static const ValueRecord r =
      ValueRecord("DataRecordPermissionSchema", false).Any("department").DocList("user", UserSchema).Text("permissionType");
  return r;
}

// Names may repeat here, in contrast to the rule names below, which have a unique index.
const Schema& DataRecordSchema() {
  static const Schema s = [] {
    const DocType obj = DocType::kObject;
    Schema s("data_record", "dataRecord");
    s.Id("查询记录唯一标识");
    s.Name("查询记录名称", false);
    // Readers find the three setting objects and the permission record even when unset.
    s.Json("params", "查询记录请求参数", obj).ToRaw().EmptyOnNull();
    s.Json("filter", "查询记录过滤配置", obj).ToRaw().EmptyOnNull();
    // A null column reads as an empty record that Marshal still writes, so an empty row gives
    // {"permission":{}}. The three setting objects also read as empty objects but are dropped by
    // Marshal.
    s.Json("permission", "过滤权限配置", DocType::kRecord, DataRecordPermissionSchema)
        .ToRaw()
        .ZeroWhenNull()
        .FromErr("dataRecord field Permission err, %s");
    s.Text("permissionType", "过滤权限类型");
    s.Relation("creator", "用户ID", UserSchema).RowKey("creatorID");
    // ToRaw lets the time parser's message through without the "dataRecord field" prefix. A text
    // without a zone is taken as local time and read back with its offset.
    s.Time("createTime", "创建时间").NotNull().ToRaw().Filled();
    s.Text("type", "查询记录类型");
    s.Json("settings", "查询参数配置", obj).ToRaw().EmptyOnNull();
    s.Json("i18nProp", "i18nProp", obj).ToErr("dataRecord field I18nProp err, %s").FromErr(
        "dataRecord field I18nProp err, %s");
    s.Finish();
    return s;
  }();
  return s;
}

// A link kind joins two ids; its index is looked up by this name, so the name is part of the
// contract.
const Schema& DataRecordDeptPermission() {
  static const Schema s = BuildLink("data_record_dept", "dataRecordDeptPermission",
                                    {{"dataRecordId", "记录唯一标识"}, {"departmentId", "部门唯一标识"}},
                                    "ix_data_record_dept");
  return s;
}

const Schema& DataRecordUserPermission() {
  static const Schema s = BuildLink("data_record_user", "dataRecordUserPermission",
                                    {{"dataRecordId", "记录唯一标识"}, {"userId", "用户唯一标识"}},
                                    "ix_data_record_user");
  return s;
}

// Err sets the field name used in messages, so a broken "range" column reports "ruleTable field
// Range err, " with a capital, not the key's own spelling.
const Schema& RuleTableSchema() {
  static const Schema s = [] {
    const DocType obj = DocType::kObject;
    Schema s("rule", "ruleTable");
    s.Id("规则唯一标识");
    s.Name("规则名称");
    s.Text("type", "规则类型");
    s.Text("description", "规则描述");
    s.Json("range", "应用范围", obj).Err("Range");
    s.Json("settings", "报警规则配置", obj).Err("Settings");
    // An empty list is stored as "[]" and not as null, so "no types chosen" stays distinct from
    // "never set".
    s.Json("warnType", "报警类型", DocType::kTextList).Err("WarnType");
    s.Text("level", "报警级别");
    s.Json("warnIntervalObj", "warnIntervalObj", obj).Err("WarnIntervalObj");
    s.Json("i18nProp", "i18nProp", obj).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
