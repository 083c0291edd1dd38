// Every stored record kind, by its document type (or by its row type for kinds that have
// no document). Each accessor returns the kind's one Schema: TableName(), Table(),
// ToEntity(), FromEntity(), Encode().
#pragma once

#include "lib/entity/record.h"
#include "lib/entity/schema.h"

#include <string_view>
#include <vector>

namespace entity {

// Project settings (setting.cc).
const Schema& SettingSchema();
const Schema& SettingSchemaNoStruct();
// The in-process view of a typed settings document: "warning" read into a WarningSetting.
boost::json::object SettingToStruct(const boost::json::object& setting);
const ValueRecord& Email();
const ValueRecord& Wechat();
const ValueRecord& WechatEE();
const ValueRecord& Dingtalk();
const ValueRecord& Sms();
const ValueRecord& RectptionLoginPage();
const ValueRecord& LoginDuration();
const ValueRecord& LoginLimit();
const ValueRecord& ErrorLogin();
const ValueRecord& PasswordLength();
const ValueRecord& WarningSetting();

// Sites, themes, styles, resource types, translations, scripts and trees (site.cc).
const Schema& SiteSchema();
const Schema& ThemeSchema();
const Schema& StyleSchema();
const Schema& ResourceTypeSchema();
const Schema& I18NSchema();
const Schema& ScriptSettingSchema();
const Schema& TreeStructSchema();

// System variables (system_variable.cc).
const Schema& SystemVariableSchema();
// A boolean variable given the integer 1 or 0 takes true or false in the document too,
// as the row stores it; callers that keep using the document call this beside ToEntity.
void NormalizeSystemVariableValue(boost::json::object& doc);

// Safe zones, OAuth apps and the refused-call log (security.cc).
const Schema& SafeZoneSchema();
const Schema& OauthAppSchema();
const Schema& APIPermissionSchema();

// Users and their links (user.cc).
const Schema& UserSchema();
const Schema& UserSchemaNoStruct();
const Schema& UserRole();
const Schema& UserDept();
const ValueRecord& PwdExpireConfig();
const ValueRecord& GeneralTable();
const ValueRecord& DataSetting();
const ValueRecord& GeneralIDNameInterface();

// Departments and roles (dept_role.cc).
const Schema& DeptSchema();
const Schema& DeptSchemaNoStruct();
const Schema& RoleSchema();

// Projects and tenant users (project.cc).
const Schema& ProjectSchema();
const Schema& VskUserSchema();

// Tables and their link records (table_kinds.cc).
const Schema& TableSchema();
// The unique index of a model's title within its catalog.
inline constexpr const char* kModelTitleIndex = "uq_table_title";
const Schema& TableDashboard();
const Schema& TableRelations();
const Schema& TableDataParent();
const Schema& TableDataStatusFocus();
const Schema& TableRecord();
const Schema& Record();
const ValueRecord& DataServiceOp();

// Data records and rule tables (data_record.cc).
const Schema& DataRecordSchema();
const Schema& DataRecordDeptPermission();
const Schema& DataRecordUserPermission();
const Schema& RuleTableSchema();
const ValueRecord& DataRecordPermissionSchema();

// Catalogs, dashboards and dashboard versions (dashboard.cc).
const Schema& CatalogSchema();
const Schema& DashboardSchema();
const Schema& DashboardStatusFocus();
const Schema& DashboardDraftSchema();

// Operation log records (log.cc).
const Schema& LogSchema();
const Schema& NodeLog();
// Log retention plans, table "cron" (log.cc).
const Schema& CycleConfig();

// Warnings and messages (warning_message.cc).
const Schema& WarningSchema();
const Schema& MessageSchema();
const Schema& MessageStatus();

// Flows, flow tasks and events (flow.cc).
const Schema& FlowSchema();
const Schema& FlowTaskSchema();
const Schema& EventSchema();
const Schema& EventHandlerSchema();
const Schema& FlowDraft();
const Schema& FlowJob();
const Schema& FlowLog();
const Schema& FlowTaskUser();
const Schema& FlowTriggerRecord();
const ValueRecord& FlowSchemaStruct();
const ValueRecord& ExtFlowSettings();

// Reports (report.cc).
const Schema& ReportSchema();
const Schema& ReportCopySchema();
const Schema& ReportStatusFocus();

// Backups, tasks, archive and clean settings (backup.cc).
const Schema& BackupSchema();
const Schema& BackupCycleSchema();
const Schema& TaskManagerSchema();
const Schema& ArchiveTableDataSettingSchema();
const Schema& DeleteTableDataSettingSchema();
const Schema& ArchiveSetting();
const Schema& DeleteSetting();
const ValueRecord& Item();
const ValueRecord& ExportPara();
const ValueRecord& ImportPara();
const ValueRecord& Cycle();

// Components and file chunks (component.cc).
const Schema& ComponentSchema();
const Schema& MediaLibraryFileChunk();

// The tables of every stored kind, each name once: the names no run-time table may take.
const std::vector<std::string_view>& FixedTableNames();

}  // namespace entity
