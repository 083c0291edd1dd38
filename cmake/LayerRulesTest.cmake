cmake_minimum_required(VERSION 3.25)
# The test of the layer rules: each case writes one source into a scratch tree and asks
# core_layer_violations what it refuses.
#   cmake -DWORK=<scratch folder> -P cmake/LayerRulesTest.cmake
include(${CMAKE_CURRENT_LIST_DIR}/LayerRules.cmake)

file(REMOVE_RECURSE ${WORK})
set(failures 0)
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
  "core/app|#include \"core/user/logic_impl.h\"|domain-faces|kept"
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
  if(violations)
    set(got refused)
  else()
    set(got kept)
  endif()
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${folder}: ${line} under ${rules_text}: ${got}, want ${expected} ${violations}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer rule cases failed")
endif()
message(STATUS "${n} layer rule cases hold")
