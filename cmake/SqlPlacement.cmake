# Where SQL may be written: only a store file (a file under a store/ folder, or one named
# store* or *_store*) of core/ calls the SQL client or writes a statement, so that a
# reader finds a domain's SQL in one place. Checked by the test layer_rules
# (cmake/LayerRulesTest.cmake); each refusal reads "<file>:<line>: SQL outside a store file".
#
# What counts as SQL:
# - a call of a row or table operation of lib/db's client (lib/db/client.h) on a client or
#   transaction handle: a name the file declares as a db::Client or db::SimpleClient or one of
#   the usual handle names (db, db_, tx, tx_, client, client_) or a name a header declares
#   so (a member of a Deps struct), on its own, as a member (deps_.db->, d_.tx.) or as an
#   accessor (store->db()., store_->client()->);
# - a call of lib/db's free helpers that read or write through a client (db::FindIn, or
#   ReadKind(*deps_.db, ...) with a handle, in any of those forms, as its first argument);
# - a literal that starts a statement ("SELECT ", "INSERT INTO", "UPDATE ", "DELETE FROM").
# A method of the same name on another object (a logic's Create, a cache's Update, a store's
# own Count through deps_.store->) and the word "update" in a text are not SQL. Tests, test
# support and test doubles are not checked.
include(${CMAKE_CURRENT_LIST_DIR}/SourceLines.cmake)

# The files that still hold SQL and wait for their move into a store (none left). The list
# only shrinks: a listed file that holds no SQL any more (or is gone) is refused too, so the
# list stays true.
set(CORE_SQL_NOT_YET_MOVED)

set(_sql_client_methods
  Find FindCount FindMany FindManyVisit Create DeleteByID DeleteFilter CopyFilter Update UpdateOne
  UpdateMany UpdateRows Replace ReplaceOne ReplaceMany FindByID Count FindFilter FindFilterFlat
  FindFilterTable FindManyWithType FindFilterAnd FindWhere CountWhere Save UpdateByID UpdateModel
  UpdateFilter ReplaceByID ReplaceModel ReplaceFilter ProjectsHolding TableNames
  CreateDB DropDB CreateTable CreateTables UpdateTable DropTable DropColumn CountUnconvertible
  ChangeColumnKind)
set(_sql_helpers FindIn ReadKind AttachLinked ParentLinks WithDescendants MemberWrites MigrateKinds
  WriteRepairingOnce TableNames)
string(REPLACE ";" "|" _sql_methods_alt "${_sql_client_methods}")
string(REPLACE ";" "|" _sql_helpers_alt "${_sql_helpers}")
set(_sql_literal "\"(SELECT |INSERT INTO|UPDATE |DELETE FROM)")
set(_sql_helper_call "(^|[^A-Za-z0-9_:])db::(${_sql_helpers_alt})[ ]*[(<{]")

# Whether a path (relative to the source root) is a store file, and whether it is a test.
function(_sql_is_store path out_var)
  get_filename_component(name "${path}" NAME)
  if(path MATCHES "(^|/)store/" OR name MATCHES "^store" OR name MATCHES "_store")
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()
function(_sql_is_test path out_var)
  get_filename_component(name "${path}" NAME)
  if(name MATCHES "_test\\.cc$" OR name MATCHES "test_support" OR name MATCHES "test_fixture" OR name MATCHES "doubles"
     OR path MATCHES "(^|/)testing/")
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Appends to list_var the names the text declares as a db::Client or db::SimpleClient.
function(_sql_declared_handles text list_var)
  set(handles ${${list_var}})
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_:])db::(Simple)?Client[>]*[ ]*[&*]?[ ]*[A-Za-z_][A-Za-z0-9_]*" decls "${text}")
  foreach(d ${decls})
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*$" h "${d}")
    if(NOT h MATCHES "^(Client|SimpleClient|const)$")
      list(APPEND handles ${h})
    endif()
  endforeach()
  set(${list_var} ${handles} PARENT_SCOPE)
endfunction()

# Sets out_var to the handles of the SQL client a source's text may call, "|"-joined for a
# regex: the usual names and those it declares as a db::Client or db::SimpleClient.
function(_sql_handles text out_var)
  set(handles db db_ tx tx_ client client_)
  _sql_declared_handles("${text}" handles)
  list(REMOVE_DUPLICATES handles)
  string(REPLACE ";" "|" handles_alt "${handles}")
  set(${out_var} "${handles_alt}" PARENT_SCOPE)
endfunction()

# Sets out_var to the line numbers of one source's SQL (empty when it holds none), with
# `shared` the handle names the production headers declare (a member of a Deps struct).
function(_sql_lines source shared out_var)
  file(READ ${source} text)
  set(hits "")
  # The handles this file declares, beside the usual names and the headers' members.
  set(handles db db_ tx tx_ client client_ ${shared})
  _sql_declared_handles("${text}" handles)
  list(REMOVE_DUPLICATES handles)
  string(REPLACE ";" "|" handles_alt "${handles}")
  # A handle on its own, as a member or as an accessor: db, deps_.db, store->db().
  set(handle "(^|[^A-Za-z0-9_])(${handles_alt})(\\(\\))?")
  set(call "${handle}(\\.|->)(${_sql_methods_alt})\\(")
  # A helper named without its namespace counts when a handle is its first argument.
  set(helper_on_handle
      "(^|[^A-Za-z0-9_.>])(${_sql_helpers_alt})[ ]*\\([ ]*[*]?([A-Za-z0-9_]+(\\(\\))?(\\.|->))*(${handles_alt})(\\(\\))?[ ]*[,)]")
  if(NOT text MATCHES "${call}" AND NOT text MATCHES "${_sql_literal}" AND NOT text MATCHES "${_sql_helper_call}"
     AND NOT text MATCHES "${helper_on_handle}")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  core_source_lines("${text}" lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ ]*//")
      continue()
    endif()
    if(line MATCHES "${call}" OR line MATCHES "${_sql_literal}" OR line MATCHES "${_sql_helper_call}"
       OR line MATCHES "${helper_on_handle}")
      list(APPEND hits ${n})
    endif()
  endforeach()
  set(${out_var} "${hits}" PARENT_SCOPE)
endfunction()

# Sets out_var to the refusals of the sources (absolute paths under root) with the files
# `not_yet` (paths relative to root) allowed to hold SQL until they move.
function(core_sql_violations root sources not_yet out_var)
  set(found "")
  set(seen "")
  set(shared "")
  foreach(source ${sources})
    file(RELATIVE_PATH shown ${root} ${source})
    _sql_is_test("${shown}" is_test)
    if(source MATCHES "\\.h$" AND NOT is_test)
      file(READ ${source} text)
      _sql_declared_handles("${text}" shared)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES shared)
  foreach(source ${sources})
    file(RELATIVE_PATH shown ${root} ${source})
    _sql_is_test("${shown}" is_test)
    _sql_is_store("${shown}" is_store)
    if(is_test OR is_store)
      continue()
    endif()
    _sql_lines(${source} "${shared}" lines)
    if(shown IN_LIST not_yet)
      list(APPEND seen "${shown}")
      if(NOT lines)
        list(APPEND found "${shown}: listed as not yet moved but holds no SQL (take it off the list)")
      endif()
      continue()
    endif()
    foreach(n ${lines})
      list(APPEND found "${shown}:${n}: SQL outside a store file")
    endforeach()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Sets out_var to the refusals of every production source of core/ under root, and the
# listed files that are gone.
function(core_sql_tree_violations root out_var)
  file(GLOB_RECURSE sources ${root}/core/*.cc ${root}/core/*.h)
  core_sql_violations(${root} "${sources}" "${CORE_SQL_NOT_YET_MOVED}" found)
  foreach(listed ${CORE_SQL_NOT_YET_MOVED})
    if(NOT EXISTS ${root}/${listed})
      list(APPEND found "${listed}: listed as not yet moved but gone (take it off the list)")
    endif()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
