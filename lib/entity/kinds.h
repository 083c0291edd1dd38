// Every stored record kind, by its document type (or by its row type for kinds that have
// no document). Each accessor returns the kind's one Schema: TableName(), Table(),
// ToEntity(), FromEntity(), Encode().
#pragma once

#include "lib/entity/record.h"
#include "lib/entity/schema.h"

#include <string>
#include <string_view>
#include <vector>

namespace entity {

// Every stored kind's accessor, declared from this one list, so that whatever reads all
// kinds (the table names no run-time table may take) cannot miss one.
#define ENTITY_STORED_KINDS(X) \
  X(SettingSchema) X(SettingSchemaNoStruct) X(SiteSchema) X(ThemeSchema) X(StyleSchema) \
  X(ResourceTypeSchema) X(I18NSchema) X(ScriptSettingSchema) X(TreeStructSchema) \
  X(SystemVariableSchema) X(SafeZoneSchema) X(OauthAppSchema) X(APIPermissionSchema) X(UserSchema) \
  X(UserSchemaNoStruct) X(UserRole) X(UserDept) X(DeptSchema) X(DeptSchemaNoStruct) X(RoleSchema) \
  X(ProjectSchema) X(VskUserSchema) X(TableSchema) X(TableDashboard) X(TableRelations) \
  X(TableDataParent) X(TableDataStatusFocus) X(TableRecord) X(Record) X(DataRecordSchema) \
  X(DataRecordDeptPermission) X(DataRecordUserPermission) X(RuleTableSchema) X(CatalogSchema) \
  X(DashboardSchema) X(DashboardStatusFocus) X(DashboardDraftSchema) X(LogSchema) X(NodeLog) \
  X(CycleConfig) X(WarningSchema) X(MessageSchema) X(MessageStatus) X(FlowSchema) X(FlowTaskSchema) \
  X(EventSchema) X(EventHandlerSchema) X(FlowDraft) X(FlowJob) X(FlowLog) X(FlowTaskUser) \
  X(FlowTriggerRecord) X(ReportSchema) X(ReportCopySchema) X(ReportStatusFocus) X(BackupSchema) \
  X(BackupCycleSchema) X(TaskManagerSchema) X(ArchiveTableDataSettingSchema) \
  X(DeleteTableDataSettingSchema) X(ArchiveSetting) X(DeleteSetting) X(ComponentSchema) \
  X(MediaLibraryFileChunk) X(ProjectRegistration)

#define ENTITY_DECLARE_KIND(name) const Schema& name();
ENTITY_STORED_KINDS(ENTITY_DECLARE_KIND)
#undef ENTITY_DECLARE_KIND

// Project settings (setting.cc).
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

// System variables (system_variable.cc).
// A boolean variable given the integer 1 or 0 takes true or false in the document too,
// as the row stores it; callers that keep using the document call this beside ToEntity.
void NormalizeSystemVariableValue(boost::json::object& doc);

// Safe zones, OAuth apps and the refused-call log (security.cc).

// Users and their links (user.cc).
const ValueRecord& PwdExpireConfig();
const ValueRecord& GeneralTable();
const ValueRecord& DataSetting();
const ValueRecord& GeneralIDNameInterface();
// The application user of a project that every project's registration seeds.
inline constexpr std::string_view kBuiltinAppId = "defaultApp";
// Whether a user row is an application user that acts for the service: type "app", not
// disabled, and made by the root user (its "appCreator") or the built-in one. An
// application an administrator made acts as an ordinary user of its project.
bool ActsForService(const Row& user, std::string_view root_user);

// Departments and roles (dept_role.cc).

// Projects and tenant users (project.cc). ProjectRegistration: the row a project's
// registration writes into the project itself (its id the project's); a project without it
// does not exist for the service.

// Tables and their link records (table_kinds.cc).
// The unique index of a model's title within its catalog.
inline constexpr const char* kModelTitleIndex = "uq_table_title";
const ValueRecord& DataServiceOp();

// Data records and rule tables (data_record.cc).
const ValueRecord& DataRecordPermissionSchema();

// Catalogs, dashboards and dashboard versions (dashboard.cc).

// Operation log records (log.cc).
// Log retention plans, table "cron" (log.cc).

// Warnings and messages (warning_message.cc).

// Flows, flow tasks and events (flow.cc).
const ValueRecord& FlowSchemaStruct();
const ValueRecord& ExtFlowSettings();

// Reports (report.cc).

// Backups, tasks, archive and clean settings (backup.cc).
const ValueRecord& Item();
const ValueRecord& ExportPara();
const ValueRecord& ImportPara();
const ValueRecord& Cycle();

// Components and file chunks (component.cc).

// The tables of every stored kind (ENTITY_STORED_KINDS), each name once: with their
// archive copies (ArchiveTableName), the names no run-time table may take.
const std::vector<std::string_view>& FixedTableNames();
// The name of a table's archive copy ("log" -> "log_archive").
std::string ArchiveTableName(std::string_view table);

}  // namespace entity
