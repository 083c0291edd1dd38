#include <algorithm>

#include "lib/entity/kinds.h"

namespace entity {

const std::vector<std::string_view>& FixedTableNames() {
  static const std::vector<std::string_view> names = [] {
    const SchemaRef kinds[] = {
        SettingSchema, SiteSchema, ThemeSchema, I18NSchema, ScriptSettingSchema, TreeStructSchema,
        SystemVariableSchema, SafeZoneSchema, OauthAppSchema, APIPermissionSchema, UserSchema, UserRole,
        UserDept, DeptSchema, RoleSchema, ProjectSchema, VskUserSchema, TableSchema, TableDashboard,
        TableRelations, TableDataParent, TableDataStatusFocus, TableRecord, Record, DataRecordSchema,
        DataRecordDeptPermission, DataRecordUserPermission, RuleTableSchema, CatalogSchema, DashboardSchema,
        DashboardStatusFocus, DashboardDraftSchema, LogSchema, NodeLog, WarningSchema, MessageSchema,
        MessageStatus, FlowSchema, FlowTaskSchema, EventSchema, EventHandlerSchema, FlowDraft, FlowJob,
        FlowLog, FlowTaskUser, FlowTriggerRecord, ReportSchema, ReportCopySchema, ReportStatusFocus,
        BackupSchema, BackupCycleSchema, TaskManagerSchema, ArchiveTableDataSettingSchema,
        DeleteTableDataSettingSchema, ArchiveSetting, DeleteSetting, ComponentSchema, MediaLibraryFileChunk,
    };
    std::vector<std::string_view> out;
    for (SchemaRef kind : kinds) {
      std::string_view name = kind().TableName();
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
  }();
  return names;
}

}  // namespace entity
