# Where a business code may stand as a number: only in an errors.h (core/<domain>/errors.h for
# a domain's codes, core/frame/errors.h for the ones several domains answer) or an errors.cc.
# Every other production source of core/ names the code (codes::kNameTaken), so that a reader
# finds what a code means, and who answers it, in one place. Checked by the test layer_rules
# (cmake/LayerRulesTest.cmake); each refusal reads
# "<file>:<line>: an error code outside errors.h (name it in its domain's errors.h)".
#
# A code is a nine-digit number that starts with 1, written in code: a comment or a text
# that holds one is not a code. Tests, test support and test doubles are not checked: they
# hold the numbers a caller sees (told apart as cmake/SqlPlacement.cmake tells them).

include(${CMAKE_CURRENT_LIST_DIR}/SourceLines.cmake)

set(_code_digits "1[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]")
set(_code_literal "(^|[^A-Za-z0-9_.'])${_code_digits}([^A-Za-z0-9_.']|$)")

# Sets out_var to the line numbers of one source's code literals (empty when it holds none).
function(_code_lines source out_var)
  file(READ ${source} text)
  set(hits "")
  if(NOT text MATCHES "${_code_digits}")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  core_source_lines("${text}" lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(NOT line MATCHES "${_code_digits}" OR line MATCHES "^[ ]*(//|/[*]|[*])")
      continue()
    endif()
    # Texts (an escaped quote stays inside its text) and a trailing comment are not code.
    string(REGEX REPLACE "\"(<back>.|[^\"])*\"" "\"\"" code "${line}")
    string(REGEX REPLACE "//.*$" "" code "${code}")
    if(code MATCHES "${_code_literal}")
      list(APPEND hits ${n})
    endif()
  endforeach()
  set(${out_var} "${hits}" PARENT_SCOPE)
endfunction()

# Sets out_var to the refusals of the sources (absolute paths under root).
function(core_error_code_violations root sources out_var)
  set(found "")
  foreach(source ${sources})
    file(RELATIVE_PATH shown ${root} ${source})
    _sql_is_test("${shown}" is_test)
    if(is_test OR shown MATCHES "(^|/)errors\\.(h|cc)$" OR NOT shown MATCHES "^core/")
      continue()
    endif()
    _code_lines(${source} lines)
    foreach(n ${lines})
      list(APPEND found "${shown}:${n}: an error code outside errors.h (name it in its domain's errors.h)")
    endforeach()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Sets out_var to the refusals of every production source of core/ under root.
function(core_error_code_tree_violations root out_var)
  file(GLOB_RECURSE sources ${root}/core/*.cc ${root}/core/*.h)
  core_error_code_violations(${root} "${sources}" found)
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
