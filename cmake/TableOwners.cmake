# One owner per table: the rows of a table are inserted, updated and deleted by its owner's
# folder alone (DDL aside); another domain writes them through a port of the owner's store,
# on its own transaction where both commit together. A store that reads another owner's
# table is named as its reader. Checked by the test layer_rules (cmake/LayerRulesTest.cmake);
# each refusal reads "<file>:<line>: ...". Where SQL may stand at all is
# cmake/SqlPlacement.cmake's rule; this one is about whose rows a call touches.
#
# A call names a table by a literal ("user"), an entity kind (entity::UserSchema(), its
# TableName(), a local name of it or a file's function returning it, as `Kind()`), or a
# constant given a literal (kAssets, in the file or a header it includes). A call that
# names its table otherwise (a model's id, a helper's parameter) is taken for one on a
# model's record table, the map's "model_records", whose rows core/record alone writes
# (others through its ports in core/record/reads.h) and whose readers the map names; a
# literal and an entity kind's TableName() (a kind passed in) name no record table, and the
# folders of CORE_RUN_TIME_TABLE_WRITERS write other tables so: the backup's restore (the
# tables each part names) and the per-asset store's helpers over its own tables.
include(${CMAKE_CURRENT_LIST_DIR}/SqlPlacement.cmake)

set(CORE_RUN_TIME_TABLE_WRITERS core/backup core/table_record)

# table | entity kinds naming it ("-": none) | owner folder ("-": the platform's other services write
# its rows, no folder of core does) | folders of the stores that read it besides the owner
# (separated by spaces or line breaks, "-" for none). Tests, test support and test doubles
# are not checked.
set(CORE_TABLE_OWNERS
  "api_permission|APIPermissionSchema|core/api_permission|-"
  "archive_setting|ArchiveSetting|-|core/backup"
  "archive_table_data_setting|ArchiveTableDataSettingSchema|core/record/archive|core/backup"
  "backup|BackupSchema|core/backup|-"
  "backup_cycle|BackupCycleSchema|core/backup|-"
  "catalog|CatalogSchema|core/catalog|core/model core/dashboard"
  "component|ComponentSchema|core/component|-"
  "cron|CycleConfig|core/log_retention|-"
  "dashboard|DashboardSchema|core/dashboard|core/catalog core/site core/login core/role core/model
   core/dashboard_version core/permission"
  "dashboard_draft|DashboardDraftSchema|core/dashboard_version|core/dashboard"
  "dashboard_focus|DashboardStatusFocus|core/dashboard|-"
  "data_record|DataRecordSchema|core/timeseries/data_record|-"
  "data_record_dept|DataRecordDeptPermission|-|-"
  "data_record_user|DataRecordUserPermission|-|-"
  "delete_setting|DeleteSetting|-|core/backup"
  "delete_table_data_setting|DeleteTableDataSettingSchema|core/record/archive|core/backup"
  "dept|DeptSchema DeptSchemaNoStruct|core/dept|core/user core/app/stores core/oplog"
  "event|EventSchema|-|-"
  "event_handler|EventHandlerSchema|-|-"
  "flow|FlowSchema|-|core/oplog"
  "flow_draft|FlowDraft|-|-"
  "flow_job|FlowJob|-|-"
  "flow_log|FlowLog|-|-"
  "flow_task|FlowTaskSchema|-|-"
  "flow_task_user|FlowTaskUser|-|-"
  "flow_trigger_record|FlowTriggerRecord|-|-"
  "i18n|I18NSchema|core/collection|-"
  "log|LogSchema|core/oplog|core/log_retention"
  "log_archive|-|core/log_retention|core/oplog"
  "media_library_file_chunk|MediaLibraryFileChunk|core/media_library|-"
  "message|MessageSchema|core/message|-"
  "message_user|MessageStatus|core/message|-"
  "model_records|-|core/record|core/backup core/dashboard core/dept core/model core/oplog core/permission
   core/table_record core/user"
  "node_log|NodeLog|core/oplog|-"
  "oauth_app|OauthAppSchema|core/oauth_app|-"
  "project|ProjectSchema|-|-"
  "project_registration|ProjectRegistration|core/user|core/auth"
  "record|Record|-|-"
  "report|ReportSchema|-|core/oplog"
  "report_copy|ReportCopySchema|-|-"
  "report_focus|ReportStatusFocus|-|-"
  "resource_type|ResourceTypeSchema|core/collection|-"
  "role|RoleSchema|core/role|core/user core/dashboard"
  "rule|RuleTableSchema|-|-"
  "safezone|SafeZoneSchema|core/safezone|-"
  "script_setting|ScriptSettingSchema|core/collection|-"
  "setting|SettingSchema SettingSchemaNoStruct|core/setting|core/oplog"
  "site|SiteSchema|core/site|core/dashboard"
  "style|StyleSchema|core/collection|-"
  "system_variable|SystemVariableSchema|core/system_variable|-"
  "table|TableSchema|core/model|core/catalog core/dashboard core/table_record core/record core/app/stores
   core/login core/permission core/user"
  "table_dashboard|TableDashboard|core/dashboard|core/model"
  "table_data_focus|TableDataStatusFocus|core/table_record|core/record"
  "table_record|TableRecord|core/table_record|core/record core/permission"
  "table_record_archive|-|core/table_record|-"
  "table_record_schema|TableDataParent|core/table_record|core/record"
  "table_relations|TableRelations|core/model|-"
  "task_manager|TaskManagerSchema|core/backup/task|-"
  "theme|ThemeSchema|core/collection|core/dashboard"
  "tree_struct|TreeStructSchema|core/collection|-"
  "user|UserSchema UserSchemaNoStruct VskUserSchema|core/user|core/role core/dept core/login core/auth
   core/api_permission core/component core/dashboard core/permission core/timeseries"
  "user_dept|UserDept|core/dept|core/user core/app/stores core/permission"
  "user_role|UserRole|core/role|core/user core/dashboard"
  "warning|WarningSchema|-|core/oplog")

# The writes of another owner's rows that wait for their move to the owner's port, as
# "<file>|<table>" (none left). The list only shrinks: an entry whose file no longer writes
# the table is refused too.
set(CORE_TABLE_WRITES_NOT_YET_MOVED)

set(_owner_write_methods
  Create DeleteByID DeleteFilter Update UpdateOne UpdateMany Replace ReplaceOne ReplaceMany Save UpdateByID
  UpdateModel UpdateFilter ReplaceByID ReplaceModel ReplaceFilter)
set(_owner_read_methods
  Find FindCount FindMany FindByID Count FindFilter FindFilterFlat FindFilterTable FindManyWithType FindFilterAnd
  FindWhere CountWhere)
string(REPLACE ";" "|" _owner_writes_alt "${_owner_write_methods}")
string(REPLACE ";" "|" _owner_reads_alt "${_owner_read_methods}")
set(_owner_arg "[^,;]*")

# The table map as lists: _owner_tables (names), and per table _owner_kinds_<t>,
# _owner_folder_<t>, _owner_readers_<t>; _owner_kind_<kind> gives a kind's table.
macro(_owner_load_map entries)
  set(_owner_tables "")
  foreach(entry ${entries})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 t)
    list(GET parts 1 kinds)
    list(GET parts 2 folder)
    list(GET parts 3 readers)
    list(APPEND _owner_tables ${t})
    string(REPLACE " " ";" kinds "${kinds}")
    list(REMOVE_ITEM kinds "-")
    foreach(k ${kinds})
      set(_owner_kind_${k} ${t})
    endforeach()
    set(_owner_folder_${t} ${folder})
    if(readers STREQUAL "-")
      set(_owner_readers_${t} "")
    else()
      string(REGEX REPLACE "[ \n]+" ";" _owner_readers_${t} "${readers}")
    endif()
  endforeach()
endmacro()

# Sets out_var to the table a kind accessor names, through a function of the file that
# returns one (`Kind()`); empty when it names none of the map.
function(_owner_kind_table name text out_var)
  set(t "")
  if(DEFINED _owner_kind_${name})
    set(t ${_owner_kind_${name}})
  elseif(text MATCHES "[^A-Za-z0-9_]${name}\\(\\)[ ]*{[ ]*return[ ]+(entity::)?([A-Za-z0-9_]+)\\(\\)")
    set(k ${CMAKE_MATCH_2})
    if(DEFINED _owner_kind_${k})
      set(t ${_owner_kind_${k}})
    endif()
  endif()
  set(${out_var} "${t}" PARENT_SCOPE)
endfunction()

# Sets out_var to the tables an argument of a call names (empty when it names none of the
# map): one, or those a range-for over a braced list hands its variable. `text` is the
# file's with the headers of core/ it includes.
function(_owner_arg_table arg text out_var)
  set(t "")
  string(STRIP "${arg}" arg)
  string(REGEX REPLACE "^std::string(_view)?[({]" "" arg "${arg}")
  string(REGEX REPLACE "^[*&]" "" arg "${arg}")
  if(arg MATCHES "^\"([A-Za-z0-9_]+)\"")
    set(t ${CMAKE_MATCH_1})
    if(NOT t IN_LIST _owner_tables)
      set(t "")
    endif()
  elseif(arg MATCHES "^([A-Za-z_][A-Za-z0-9_:]*)(.*)")
    set(path ${CMAKE_MATCH_1})
    set(rest "${CMAKE_MATCH_2}")
    string(REGEX REPLACE ".*::" "" name "${path}")
    if(rest MATCHES "^\\(\\)")
      _owner_kind_table(${name} "${text}" t)
    elseif(name MATCHES "^k[A-Z]" AND text MATCHES "[^A-Za-z0-9_]${name}(\\[\\])?[ ]*(=|{)[ ]*\"([A-Za-z0-9_]+)\"")
      set(t ${CMAKE_MATCH_3})
      if(NOT t IN_LIST _owner_tables)
        set(t "")
      endif()
    elseif(text MATCHES "[^A-Za-z0-9_]${name}[ ]*:[ ]*{([^}]*)}")
      string(REPLACE "," ";" elements "${CMAKE_MATCH_1}")
      foreach(e ${elements})
        _owner_arg_table("${e}" "${text}" one)
        list(APPEND t ${one})
      endforeach()
    elseif(text MATCHES "[^A-Za-z0-9_]${name}[ ]*(=|\\(|{)[ ]*&?[ ]*(entity::)?([A-Za-z0-9_]+)\\(\\)")
      _owner_kind_table(${CMAKE_MATCH_3} "${text}" t)
    endif()
  endif()
  set(${out_var} "${t}" PARENT_SCOPE)
endfunction()

# Sets out_var to the tables a call's table argument names: those of _owner_arg_table or,
# when it names none the check can follow, a model's record table (under a map that holds
# one); a literal and an entity kind's TableName() name no record table.
function(_owner_named_tables arg text out_var)
  _owner_arg_table("${arg}" "${text}" t)
  string(STRIP "${arg}" arg)
  if(NOT t AND "model_records" IN_LIST _owner_tables AND NOT arg MATCHES "TableName\\(\\)$"
     AND NOT arg MATCHES "^(std::string(_view)?[({])?\"" AND NOT arg STREQUAL "")
    set(t model_records)
  endif()
  set(${out_var} "${t}" PARENT_SCOPE)
endfunction()

# Sets out_var to the rows one source touches, as "<line>|write|<table>" and
# "<line>|read|<table>".
function(_owner_uses root source out_var)
  file(READ ${source} own)
  set(uses "")
  _sql_handles("${own}" handles_alt)
  # A handle may be a member of another object (deps_.db->, d.db->).
  set(on "((^|[^A-Za-z0-9_.>-])([A-Za-z0-9_.>-]*[.>])?(${handles_alt})|client\\(\\))(\\.|->)")
  set(write_call "${on}(${_owner_writes_alt})\\((${_owner_arg}),(${_owner_arg}),(${_owner_arg})")
  set(read_call "${on}(${_owner_reads_alt})\\((${_owner_arg}),(${_owner_arg}),(${_owner_arg})")
  set(copy_call "${on}CopyFilter\\((${_owner_arg}),(${_owner_arg}),(${_owner_arg}),(${_owner_arg})")
  set(helper_call "(^|[^A-Za-z0-9_])(db::)?(FindIn|ReadKind)[ ]*\\((${_owner_arg}),(${_owner_arg}),(${_owner_arg}),(${_owner_arg})")
  set(statement "\"(INSERT INTO|UPDATE|DELETE FROM|SELECT .* FROM|.* JOIN)[ ]+[`\\\"]*([A-Za-z0-9_]+)")
  if(NOT own MATCHES "${on}(${_owner_writes_alt}|${_owner_reads_alt}|CopyFilter)\\(" AND NOT own MATCHES "${helper_call}"
     AND NOT own MATCHES "${statement}")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  # Constants and kinds may be named in the headers of core/ the file includes.
  set(text "${own}")
  string(REGEX MATCHALL "#include \"core/[^\"]+\"" includes "${own}")
  foreach(inc ${includes})
    string(REGEX REPLACE "#include \"(.*)\"" "\\1" header "${inc}")
    if(EXISTS ${root}/${header})
      file(READ ${root}/${header} more)
      string(APPEND text "\n${more}")
    endif()
  endforeach()
  core_source_lines("${own}" lines)
  list(LENGTH lines count)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ ]*//")
      continue()
    endif()
    if(NOT line MATCHES "${on}(${_owner_writes_alt}|${_owner_reads_alt}|CopyFilter)\\(" AND NOT line MATCHES "(FindIn|ReadKind)[ ]*\\("
       AND NOT line MATCHES "${statement}")
      continue()
    endif()
    # A call's arguments may go on over the next two lines.
    set(call_text "${line}")
    foreach(more 0 1)
      math(EXPR at "${n} + ${more}")
      if(at LESS count)
        list(GET lines ${at} next)
        string(APPEND call_text " ${next}")
      endif()
    endforeach()
    string(REPLACE "<open>" "[" call_text "${call_text}")
    string(REPLACE "<close>" "]" call_text "${call_text}")
    if(call_text MATCHES "${write_call}")
      _owner_named_tables("${CMAKE_MATCH_9}" "${text}" tables)
      foreach(t ${tables})
        list(APPEND uses "${n}|write|${t}")
      endforeach()
    elseif(call_text MATCHES "${read_call}")
      _owner_named_tables("${CMAKE_MATCH_9}" "${text}" tables)
      foreach(t ${tables})
        list(APPEND uses "${n}|read|${t}")
      endforeach()
    elseif(call_text MATCHES "${copy_call}")
      set(to "${CMAKE_MATCH_9}")
      _owner_named_tables("${CMAKE_MATCH_8}" "${text}" tables)
      foreach(t ${tables})
        list(APPEND uses "${n}|read|${t}")
      endforeach()
      _owner_named_tables("${to}" "${text}" tables)
      foreach(t ${tables})
        list(APPEND uses "${n}|write|${t}")
      endforeach()
    elseif(call_text MATCHES "${helper_call}")
      _owner_arg_table("${CMAKE_MATCH_7}" "${text}" tables)
      foreach(t ${tables})
        list(APPEND uses "${n}|read|${t}")
      endforeach()
    elseif(line MATCHES "${statement}")
      set(verb "${CMAKE_MATCH_1}")
      set(t ${CMAKE_MATCH_2})
      if(t IN_LIST _owner_tables)
        if(verb MATCHES "^(INSERT|UPDATE|DELETE)")
          list(APPEND uses "${n}|write|${t}")
        else()
          list(APPEND uses "${n}|read|${t}")
        endif()
      endif()
    endif()
  endforeach()
  set(${out_var} "${uses}" PARENT_SCOPE)
endfunction()

# Whether a path lies in one of the folders.
function(_owner_within path folders out_var)
  set(in FALSE)
  foreach(f ${folders})
    if(path MATCHES "^${f}/")
      set(in TRUE)
    endif()
  endforeach()
  set(${out_var} ${in} PARENT_SCOPE)
endfunction()

# Sets out_var to the refusals of the sources (absolute paths under root) under the owner
# map `owners`, with the writes `not_yet` ("<file>|<table>") allowed until they move.
function(core_owner_violations root sources owners not_yet out_var)
  _owner_load_map("${owners}")
  set(found "")
  set(held "")
  foreach(source ${sources})
    file(RELATIVE_PATH shown ${root} ${source})
    _sql_is_test("${shown}" is_test)
    if(is_test)
      continue()
    endif()
    _owner_uses(${root} ${source} uses)
    foreach(use ${uses})
      string(REPLACE "|" ";" parts "${use}")
      list(GET parts 0 n)
      list(GET parts 1 op)
      list(GET parts 2 t)
      _owner_within("${shown}" "${_owner_folder_${t}}" own)
      if(own)
        continue()
      endif()
      if(op STREQUAL "write")
        _owner_within("${shown}" "${CORE_RUN_TIME_TABLE_WRITERS}" run_time_writer)
        if(t STREQUAL "model_records" AND run_time_writer)
          continue()
        endif()
        if("${shown}|${t}" IN_LIST not_yet)
          list(APPEND held "${shown}|${t}")
        elseif(t STREQUAL "model_records")
          list(APPEND found "${shown}:${n}: writes a table named at run time, taken for a model's record table, outside its owner ${_owner_folder_${t}} (name the table, or write through the owner's port)")
        elseif(_owner_folder_${t} STREQUAL "-")
          list(APPEND found "${shown}:${n}: writes rows of ${t}, which no folder of core owns")
        else()
          list(APPEND found "${shown}:${n}: writes rows of ${t} outside its owner ${_owner_folder_${t}}")
        endif()
      else()
        _owner_within("${shown}" "${_owner_readers_${t}}" named)
        if(NOT named AND t STREQUAL "model_records")
          list(APPEND found "${shown}:${n}: reads a table named at run time, taken for a model's record table (owned by ${_owner_folder_${t}}), from a store the owner map does not name")
        elseif(NOT named)
          list(APPEND found "${shown}:${n}: reads ${t}, owned by ${_owner_folder_${t}}, from a store the owner map does not name")
        endif()
      endif()
    endforeach()
  endforeach()
  foreach(entry ${not_yet})
    if(NOT entry IN_LIST held)
      list(APPEND found "${entry}: listed as a write not yet moved but no longer written there (take it off the list)")
    endif()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Sets out_var to the refusals of every production source of core/ under root, and the
# stored kinds of lib/entity/kinds.h the map leaves out.
function(core_owner_tree_violations root out_var)
  file(GLOB_RECURSE sources ${root}/core/*.cc ${root}/core/*.h)
  core_owner_violations(${root} "${sources}" "${CORE_TABLE_OWNERS}" "${CORE_TABLE_WRITES_NOT_YET_MOVED}" found)
  _owner_load_map("${CORE_TABLE_OWNERS}")
  file(READ ${root}/lib/entity/kinds.h kinds_text)
  string(REGEX MATCH "#define ENTITY_STORED_KINDS\\(X\\)[^#]*" stored "${kinds_text}")
  string(REGEX MATCHALL "X\\([A-Za-z0-9_]+\\)" stored "${stored}")
  foreach(k ${stored})
    string(REGEX REPLACE "X\\((.*)\\)" "\\1" k "${k}")
    if(NOT DEFINED _owner_kind_${k})
      list(APPEND found "lib/entity/kinds.h: the stored kind ${k} has no table in the owner map (cmake/TableOwners.cmake)")
    endif()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
