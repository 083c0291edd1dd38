cmake_minimum_required(VERSION 3.25)
# The test of the layer rules: each case writes one source into a scratch tree and asks
# core_layer_violations (or core_sql_violations, core_owner_violations,
# core_error_code_violations) what it refuses; then the tree itself is held to the SQL
# placement, the table owners and the named error codes, each refusal shown.
#   cmake -DWORK=<scratch folder> -P cmake/LayerRulesTest.cmake
include(${CMAKE_CURRENT_LIST_DIR}/LayerRules.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TableOwners.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ErrorCodes.cmake)

file(REMOVE_RECURSE ${WORK})
set(failures 0)

# Counts a failure when the case's violations do not match what it expects ("refused"
# or "kept"); sets `got` to what they show.
macro(expect_case what expected violations)
  if(${violations})
    set(got refused)
  else()
    set(got kept)
  endif()
  if(NOT got STREQUAL "${expected}")
    message(SEND_ERROR "${what}: ${got}, want ${expected} ${${violations}}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# folder, include line, rules in force, whether it is refused
set(cases
  "lib/db|#include \"core/user/logic.h\"|lib-core|refused"
  "lib/grpc|#include \"platform/api/apicontext.h\"|lib-platform|refused"
  "lib/grpc|#include \"platform/api/apicontext.h\"|lib-core,domain-faces|kept"
  "lib/grpc|#include \"core/core.grpc.pb.h\"|lib-core,lib-platform|kept"
  "core/model|#include \"core/user/logic_impl.h\"|domain-faces|refused"
  "core/model|#include \"core/user/store.h\"|domain-faces|refused"
  "core/model|#include \"core/user/logic.h\"|domain-faces|kept"
  "core/model|#include \"core/permission/reads.h\"|domain-faces|kept"
  "core/model|#include \"core/permission/face/view_scope.h\"|domain-faces|kept"
  "core/model|#include \"core/permission/face/store/view_scope.h\"|domain-faces|refused"
  "core/model|#include \"core/permission/store/face/view_scope.h\"|domain-faces|refused"
  "core/model|#include \"core/model/logic_impl.h\"|domain-faces|kept"
  "core/model|#include \"core/router/request_kit.h\"|domain-faces|kept"
  "core/record/query|#include \"core/kit/model_doc.h\"|domain-faces|kept"
  "core/app|#include \"core/user/logic_impl.h\"|domain-faces|kept"
  "core/login|#include \"core/permission/errors.h\"|domain-faces|kept"
  "core/login|#include \"core/permission/filter/errors.h\"|domain-faces|refused"
  "platform/ops|#include \"lib/db/client.h\"|lib-core,lib-platform,domain-faces|kept")
set(n 0)
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 folder)
  list(GET parts 1 line)
  list(GET parts 2 rules_text)
  list(GET parts 3 expected)
  string(REPLACE "," ";" rules "${rules_text}")
  math(EXPR n "${n} + 1")
  set(source ${WORK}/${folder}/case${n}.cc)
  file(WRITE ${source} "${line}\n")
  core_layer_violations(${WORK} "${folder}" "${source}" "${rules}" violations)
  expect_case("${folder}: ${line} under ${rules_text}" ${expected} violations)
endforeach()

# SQL only in store files: file (relative to the scratch root), one line of it, whether the
# file is on the not-yet-moved list, whether it is refused.
set(sql_cases
  "core/user/write/logic_x.cc|tx.Create(c, project, \"user\", &rows)|-|refused"
  "core/user/write/logic_x.cc|deps_.store->client().UpdateByID(c, project, \"user\", id, set)|-|refused"
  "core/user/read/logic_x.cc|db_->FindFilter(c, project, table, std::move(q), &h)|-|refused"
  "core/user/read/logic_x.cc|void Read(db::SimpleClient& step) { step.FindMany(c, p, t, q, &h) }|-|refused"
  "core/user/logic_x.cc|db::FindIn(db, c, project, \"user\", \"id\", ids)|-|refused"
  "core/user/logic_x.cc|int64_t n = deps_.db->Count(c, project, \"table\", std::move(own))|-|refused"
  "core/user/logic_x.cc|d_.tx.UpdateRows(c, project, table, {\"id\", columns, values})|-|refused"
  "core/user/logic_x.cc|deps_.store->db().FindFilter(c, project, table, std::move(q), &h)|-|refused"
  "core/user/logic_x.cc|deps_.store->db()->FindFilter(c, project, table, std::move(q), &h)|-|refused"
  "core/user/logic_x.cc|for (const auto& row : db::ReadKind(*deps.db, c, project, kind, filter))|-|refused"
  "core/user/logic_x.cc|for (const auto& row : ReadKind(*deps_.store->client(), c, project, kind))|-|refused"
  "core/user/logic_x.cc|int64_t n = deps_.store->Count(c, project, std::move(own))|-|kept"
  "core/user/logic_x.cc|deps_.users->Create(c, project, caller, doc)|-|kept"
  "core/user/logic_x.cc|deps_.cache.Update(c, project, id)|-|kept"
  "core/user/logic_x.cc|deps_.tables->Find(c, project, id)|-|kept"
  "core/user/logic_x.cc|for (const auto& row : ReadKind(*db_, c, project, kind, filter, projection))|-|refused"
  "core/user/logic_x.cc|const auto rows = ReadKind(rows_of_kind, filter)|-|kept"
  "core/oplog/logic_x.cc|const char* kSql = \"SELECT id FROM log\"|-|refused"
  "core/oplog/logic_x.cc|const char* kSql = \"DELETE FROM log WHERE id = ?\"|-|refused"
  "core/user/store/writes.cc|tx.Create(c, project, \"user\", &rows)|-|kept"
  "core/role/store.cc|tx.Create(c, project, \"role\", &rows)|-|kept"
  "core/model/write/model_store.cc|tx.Create(c, project, \"table\", &rows)|-|kept"
  "core/user/write/logic_x_test.cc|tx.Create(c, project, \"user\", &rows)|-|kept"
  "core/user/store_test_support.h|tx.Create(c, project, \"user\", &rows)|-|kept"
  "core/user/handler_x.cc|users_->Create(request::Values(c), project, caller, doc)|-|kept"
  "core/user/logic_x.cc|cache_->Update(c, project, id)|-|kept"
  "core/user/logic_x.cc|logger::Infof(\"update user %s\", id)|-|kept"
  "core/user/logic_x.cc|// tx.Create(c, project, \"user\", &rows) once the rows are known|-|kept"
  "core/user/logic_x.cc|tx.Create(c, project, \"user\", &rows)|listed|kept"
  "core/user/logic_x.cc|users.Create(c, project, row)|listed|refused")
foreach(c ${sql_cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 listed)
  list(GET parts 3 expected)
  math(EXPR n "${n} + 1")
  set(root ${WORK}/sql${n})
  file(WRITE ${root}/${file} "// one case\n${line}\n")
  set(not_yet "")
  if(listed STREQUAL "listed")
    set(not_yet ${file})
  endif()
  core_sql_violations(${root} "${root}/${file}" "${not_yet}" violations)
  expect_case("${file}: ${line} (${listed})" ${expected} violations)
  if(got STREQUAL expected AND got STREQUAL "refused" AND NOT listed STREQUAL "listed"
     AND NOT violations STREQUAL "${file}:2: SQL outside a store file")
    message(SEND_ERROR "${file}: ${line}: refused as \"${violations}\", want its file and line")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# A handle named by a header's member (a Deps struct) counts in the file that calls it; a
# test support header's names do not.
foreach(header_case "core/user/logic_impl.h|refused" "core/user/logic_test_support.h|kept")
  string(REPLACE "|" ";" parts "${header_case}")
  list(GET parts 0 header)
  list(GET parts 1 expected)
  math(EXPR n "${n} + 1")
  set(root ${WORK}/sql${n})
  file(WRITE ${root}/${header} "struct Deps {\n  std::shared_ptr<db::Client> rows_db;\n};\n")
  file(WRITE ${root}/core/user/logic_x.cc "// one case\ndeps_.rows_db->FindFilter(c, project, table, std::move(q), &h)\n")
  core_sql_violations(${root} "${root}/${header};${root}/core/user/logic_x.cc" "" violations)
  expect_case("deps_.rows_db-> with the member in ${header}" ${expected} violations)
endforeach()

# One owner per table, under a small map: file, its text ("<nl>" between lines, the call on
# the last; "<br>" breaks the call's own line), the write on the not-yet-moved list ("-" for
# none), whether it is refused.
set(owner_map
  "user|UserSchema|core/user|core/role"
  "dashboard|DashboardSchema|core/dashboard|-"
  "report|ReportSchema|-|core/oplog")
set(owner_cases
  "core/user/store/writes.cc|tx.Create(c, project, \"user\", &rows)|-|kept"
  "core/dashboard/store/store.cc|tx.UpdateMany(c, project, \"user\", std::move(q), w)|-|refused"
  "core/dashboard/store/store.cc|tx.DeleteByID(c, project, entity::UserSchema().TableName(), id)|-|refused"
  "core/site/store.cc|const auto& users = entity::UserSchema()<semi><nl>tx.DeleteFilter(c, project, users.TableName(), q)|-|refused"
  "core/site/store.cc|const entity::Schema& Kind() { return entity::UserSchema()<semi> }<nl>db_->UpdateByID(c, project, Kind().TableName(), id, set)|-|refused"
  "core/site/store.cc|constexpr char kUsers[] = \"user\"<semi><nl>db_->UpdateByID(c, project, kUsers, id, set)|-|refused"
  "core/messaging/logic_x.cc|deps_.db->UpdateByID(c, project, \"user\", user_id, set)|-|refused"
  "core/site/store.cc|for (const entity::Schema* kind : {&entity::SiteSchema(), &entity::UserSchema()}) {<nl>tx.DeleteFilter(c, project, kind->TableName(), q)|-|refused"
  "core/dashboard/store/store.cc|for (const std::string_view table : {entity::DashboardSchema().TableName()}) {<nl>tx.DeleteFilter(c, project, table, q)|-|kept"
  "core/site/store.cc|tx.UpdateMany(<br>    c, project, \"dashboard\", std::move(q), w)|-|refused"
  "core/user/store/copy.cc|tx.CopyFilter(c, project, \"user\", \"dashboard\", type, f)|-|refused"
  "core/flow/store.cc|tx.Create(c, project, entity::ReportSchema().TableName(), &rows)|-|refused"
  "core/site/store.cc|const char* kSql = \"DELETE FROM dashboard WHERE id = ?\"|-|refused"
  "core/role/store.cc|tx.FindMany(c, project, \"user\", std::move(q), &h)|-|kept"
  "core/oplog/store.cc|db_->FindFilter(c, project, entity::ReportSchema().TableName(), std::move(q), &h)|-|kept"
  "core/site/store.cc|tx.FindMany(c, project, \"user\", std::move(q), &h)|-|refused"
  "core/site/store.cc|for (const auto& row : db::FindIn(*db_, c, project, \"user\", \"id\", ids))|-|refused"
  "core/site/store.cc|tx.UpdateMany(c, project, table, std::move(q), w)|-|kept"
  "core/site/store.cc|tx.UpdateTable(c, project, \"user\", desc)|-|kept"
  "core/site/logic.cc|users_->Create(c, project, \"user\", doc)|-|kept"
  "core/site/store_test.cc|tx.Create(c, project, \"user\", &rows)|-|kept"
  "core/site/store.cc|tx.Create(c, project, \"user\", &rows)|user|kept"
  "core/site/store.cc|tx.Create(c, project, \"dashboard\", &rows)|user|refused")
# A call naming its table by what the check cannot follow (a parameter, a model's id) is
# taken for one on a model's record table under a map that holds one: its owner, its
# readers and the folders that write other tables so keep it; a literal or a kind passed
# in names no record table.
set(record_table_map ${owner_map} "model_records|-|core/record|core/permission")
set(tree_run_time_writers ${CORE_RUN_TIME_TABLE_WRITERS})
set(CORE_RUN_TIME_TABLE_WRITERS core/backup)
set(record_table_cases
  "core/model/store/store_writes.cc|tx.UpdateMany(c, project, table, homes, reset)|-|refused"
  "core/user/store/store_writes.cc|tx.Update(c, project, table, std::string(record_id), set)|-|refused"
  "core/model/store/store_removal.cc|tx.Update(<br>    c, project, id, record_id, db::Record{columns})|-|refused"
  "core/dashboard/store/store.cc|tx.CopyFilter(c, project, \"dashboard\", to, type, f)|-|refused"
  "core/record/store_record_rows.cc|tx.UpdateMany(c, project, table, homes, reset)|-|kept"
  "core/backup/store.cc|tx.Create(c, project, table.name, &rows)|-|kept"
  "core/model/store/store_removal.cc|tx.DeleteFilter(c, project, kind.TableName(), std::move(q))|-|kept"
  "core/kit/record_store.cc|db_->DeleteByID(c, project, kind_->TableName(), id)|-|kept"
  "core/user/store/writes.cc|tx.Create(c, project, \"user\", &rows)|-|kept"
  "core/site/store.cc|db_->FindFilter(c, project, model_id, std::move(q), &h)|-|refused"
  "core/permission/store/store.cc|db_->FindFilter(c, project, model_id, std::move(q), &h)|-|kept"
  "core/site/store.cc|db_->FindFilter(c, project, \"recycled\", std::move(q), &h)|-|kept")
foreach(set_of_cases "owner_map|owner_cases" "record_table_map|record_table_cases")
  string(REPLACE "|" ";" set_of_cases "${set_of_cases}")
  list(GET set_of_cases 0 map_var)
  list(GET set_of_cases 1 cases_var)
  foreach(c ${${cases_var}})
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 file)
    list(GET parts 1 text)
    list(GET parts 2 listed)
    list(GET parts 3 expected)
    math(EXPR n "${n} + 1")
    set(root ${WORK}/owners${n})
    string(REGEX MATCHALL "<nl>" breaks "${text}")
    list(LENGTH breaks last)
    math(EXPR last "${last} + 2")
    string(REGEX REPLACE "<nl>|<br>" "\n" body "${text}")
    string(REPLACE "<semi>" ";" body "${body}")
    file(WRITE ${root}/${file} "// one case\n${body}\n")
    set(not_yet "")
    if(NOT listed STREQUAL "-")
      set(not_yet "${file}|${listed}")
    endif()
    core_owner_violations(${root} "${root}/${file}" "${${map_var}}" "${not_yet}" violations)
    expect_case("${file}: ${text} (${listed})" ${expected} violations)
    if(got STREQUAL expected AND got STREQUAL "refused" AND listed STREQUAL "-"
       AND NOT violations MATCHES "^${file}:${last}: ")
      message(SEND_ERROR "${file}: ${text}: refused as \"${violations}\", want its file and line")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
set(CORE_RUN_TIME_TABLE_WRITERS ${tree_run_time_writers})

# Error codes only in errors.h: file, one line of it, whether it is refused.
set(code_cases
  "core/catalog/logic_x.cc|throw errors::New400Response(120010003, \"名称已被占用\", name)|refused"
  "core/catalog/store_x.cc|errors::WithCode(120050014, read)|refused"
  "core/timeseries/refusal_x.cc|if (e.code() == 120170007) return true  // refusals|refused"
  "core/timeseries/refusal_x.h|inline constexpr int64_t kFieldRefused = 120170007|refused"
  "core/catalog/errors.h|inline constexpr int64_t kNameTaken = 120010003|kept"
  "core/frame/errors.h|inline constexpr int64_t kSitesUnread = 120050014|kept"
  "core/catalog/logic_x_test.cc|EXPECT_EQ(e.code(), 120010003)|kept"
  "core/catalog/logic_x.cc|// 400/120010003 for a name taken within the scope|kept"
  "core/catalog/logic_x.cc|CheckName(doc)  // 400/120010003 for a name taken|kept"
  "core/catalog/logic_x.cc|throw errors::New400Response(codes::kNameTaken, \"名称已被占用\", name)|kept"
  "core/catalog/logic_x.cc|static constexpr char kHex = \"0123456789abcdef\"|kept"
  "core/catalog/logic_x.cc|constexpr int64_t kNanos = 1000000000|kept"
  "lib/db/member_x.cc|throw errors::New400Response(120010003, \"\")|kept")
foreach(c ${code_cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  math(EXPR n "${n} + 1")
  set(root ${WORK}/code${n})
  file(WRITE ${root}/${file} "// one case\n${line}\n")
  core_error_code_violations(${root} "${root}/${file}" violations)
  expect_case("${file}: ${line}" ${expected} violations)
  if(got STREQUAL expected AND got STREQUAL "refused"
     AND NOT violations STREQUAL "${file}:2: an error code outside errors.h (name it in its domain's errors.h)")
    message(SEND_ERROR "${file}: ${line}: refused as \"${violations}\", want its file and line")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# The tree: each refusal on its own line.
get_filename_component(source_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
core_sql_tree_violations(${source_root} tree_violations)
core_owner_tree_violations(${source_root} owner_violations)
list(APPEND tree_violations ${owner_violations})
core_error_code_tree_violations(${source_root} code_violations)
list(APPEND tree_violations ${code_violations})
foreach(v ${tree_violations})
  message(SEND_ERROR "${v}")
  math(EXPR failures "${failures} + 1")
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer rule cases failed")
endif()
message(STATUS "${n} layer rule cases hold, and the tree keeps its SQL in store files, each table's rows with its owner and its error codes in errors.h")
