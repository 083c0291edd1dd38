// Who may call each gRPC operation: one row per operation of every served service, by its
// full name. RegisterAPI refuses to start when an operation has no row; the kinds are
// those of core/app/module/access.h.
#include "core/router/grpc_router.h"

namespace router {

// Hands out one table shared by the whole process. A key is the service's full name, a slash and
// the operation, as in "core.TableDataService/Query", without the leading slash a call's path has.
// Names compare byte by byte, so "core.AppService/get" does not find the row of "Get". A find for
// a name without a row gives end(), so the reader of the table has to decide what a missing row
// means.
const std::map<std::string, app::Access, std::less<>>& GrpcAccess() {
  using enum app::Access;
  // Built on the first call and kept until the program ends; the language runs this initialisation
  // once even when several threads arrive together. std::less<> lets find take a string_view or a
  // literal without making a std::string. A key written twice raises no error: the map keeps the
  // first row, so a kAdmin row after a kUser row of the same name has no effect. The kind belongs
  // to the full name, not the operation: "Create" is kUser for core.MessageService, kService for
  // core.LogService and kAdmin for core.SystemVariableService.
  static const std::map<std::string, app::Access, std::less<>> table = {
      {"core.AppService/GetToken", kPublic},
      {"core.AppService/Query", kUser},
      {"core.AppService/Get", kUser},

      {"core.UserService/Query", kUser},
      {"core.UserService/Get", kUser},
      {"core.UserService/GetCurrentUserInfo", kUser},
      {"core.UserService/Create", kService},
      {"core.UserService/Update", kService},
      {"core.UserService/Replace", kService},
      {"core.UserService/Delete", kService},

      {"core.LogService/Create", kService},
      {"core.LogService/Get", kUser},
      {"core.LogService/Query", kUser},

      {"core.TableSchemaService/Query", kUser},
      {"core.TableSchemaService/Get", kUser},
      {"core.TableSchemaService/StatsQuery", kUser},
      {"core.TableSchemaService/FindCommandByID", kUser},
      {"core.TableSchemaService/FindDevice", kUser},
      {"core.TableSchemaService/QueryDeviceByDriverAndGroup", kService},
      {"core.TableSchemaService/QueryTableDeviceByDriverAndGroup", kService},
      {"core.TableSchemaService/QueryEmulator", kService},
      {"core.TableSchemaService/Create", kService},
      {"core.TableSchemaService/Update", kService},
      {"core.TableSchemaService/Replace", kService},
      {"core.TableSchemaService/Delete", kService},

      // Record operations are under the data permissions of the logic; the "ByDB" forms
      // read and write past them.
      {"core.TableDataService/Query", kUser},
      {"core.TableDataService/QueryByTableId", kUser},
      {"core.TableDataService/Get", kUser},
      {"core.TableDataService/Delete", kUser},
      {"core.TableDataService/DeleteMany", kUser},
      {"core.TableDataService/Update", kUser},
      {"core.TableDataService/Replace", kUser},
      {"core.TableDataService/Create", kUser},
      {"core.TableDataService/CreateMany", kUser},
      {"core.TableDataService/UpdateMany", kUser},
      {"core.TableDataService/FindTableDataDeptByDeptIDs", kUser},
      {"core.TableDataService/GetWarningFilterIDs", kUser},
      {"core.TableDataService/FindTagByID", kUser},
      {"core.TableDataService/FindCommandByID", kUser},
      {"core.TableDataService/QueryByDB", kService},
      {"core.TableDataService/GetByDB", kService},
      {"core.TableDataService/DeleteByDB", kService},
      {"core.TableDataService/DeleteManyByDB", kService},
      {"core.TableDataService/UpdateByDB", kService},
      {"core.TableDataService/ReplaceByDB", kService},
      {"core.TableDataService/CreateByDB", kService},
      {"core.TableDataService/CreateManyByDB", kService},
      {"core.TableDataService/UpdateManyByDB", kService},

      {"core.TableRecordService/Query", kUser},
      {"core.TableRecordService/Get", kUser},
      {"core.TableRecordService/Delete", kUser},
      {"core.TableRecordService/Update", kUser},
      {"core.TableRecordService/Replace", kUser},
      {"core.TableRecordService/Create", kUser},

      {"core.CatalogService/Query", kUser},
      {"core.CatalogService/Get", kUser},
      {"core.DeptService/Query", kUser},
      {"core.DeptService/Get", kUser},

      {"core.DataQueryService/PostLatest", kUser},
      {"core.DataQueryService/GetQuery", kUser},
      {"core.DataQueryService/PostQuery", kUser},

      {"core.MessageService/Create", kUser},
      {"core.MessageService/Query", kUser},

      {"core.RoleService/Query", kUser},
      {"core.RoleService/Get", kUser},
      {"core.RoleService/AdminRoleCheck", kUser},

      {"core.SettingService/Query", kUser},

      {"core.SystemVariableService/Query", kUser},
      {"core.SystemVariableService/Get", kUser},
      {"core.SystemVariableService/Delete", kAdmin},
      {"core.SystemVariableService/Update", kAdmin},
      {"core.SystemVariableService/Replace", kAdmin},
      {"core.SystemVariableService/Create", kAdmin},

      {"core.BackupService/Query", kAdmin},
      {"core.BackupService/Get", kAdmin},
      {"core.BackupService/Delete", kAdmin},
      {"core.BackupService/Update", kAdmin},
      {"core.BackupService/Import", kAdmin},
      {"core.BackupService/Export", kAdmin},
      {"core.BackupService/Upload", kAdmin},
      {"core.BackupService/Download", kAdmin},

      {"core.DashboardService/Create", kService},
      {"core.DashboardService/Query", kUser},
  };
  // The reference stays valid after the return because the table is static. It is const, so
  // several threads can read it without a lock. A caller that stores it in a plain auto copies all
  // 83 rows; const auto& does not.
  return table;
}

}  // namespace router
