# core_test_program(<target> [CASES_PER_SHARD <n>] [TIMEOUT_PER_CASE <seconds>]
#                   [COST_PER_CASE <n>] [ENVIRONMENT_MODIFICATION <entries...>])
#
# Registers a GoogleTest program with CTest as a few entries instead of one process per
# case: one entry per SQL engine its cases run on (the cases of an engine-parameterized
# suite end in /SQLite, /PostgreSQL or /MariaDB) and one for the rest, each split into
# shards of about CASES_PER_SHARD cases (gtest's own sharding), so the cases of an entry
# share one process while ctest -j keeps several shards of a big program running at once.
# The entries are named <target>[/<engine>][/<i>of<n>]; a failing entry's output names the
# failing case ("[  FAILED  ] Suite.Case"). The cases are listed when CTest starts, from the
# built program (cmake/TestProgramList.cmake), as gtest_discover_tests' PRE_TEST mode does.
# CTest starts the entries of the highest COST first. An entry's COST is its time in a
# measured run on two cores, cmake/TestCosts.txt (scripts/test-costs.sh writes it from a build
# folder's last runs), so that no long entry is left running alone at the end; an entry the
# file does not name gets its cases times COST_PER_CASE (default 1; more for programs whose
# cases start processes), twice that on an engine. (CTest's own timings apply only to entries
# without a COST.)
set(CORE_TEST_COSTS ${CMAKE_CURRENT_LIST_DIR}/TestCosts.txt)
set(CORE_TEST_PROGRAM_LIST ${CMAKE_CURRENT_LIST_DIR}/TestProgramList.cmake)
set(CORE_TEST_CASES_PER_SHARD 20 CACHE STRING "About how many test cases one CTest entry runs in one process")

function(core_test_program target)
  cmake_parse_arguments(T "" "CASES_PER_SHARD;TIMEOUT_PER_CASE;COST_PER_CASE" "ENVIRONMENT_MODIFICATION" ${ARGN})
  if(NOT T_CASES_PER_SHARD)
    set(T_CASES_PER_SHARD ${CORE_TEST_CASES_PER_SHARD})
  endif()
  if(NOT T_COST_PER_CASE)
    set(T_COST_PER_CASE 1)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(entries "${base}_entries.cmake")
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${entries}\" OR\n"
    "     NOT \"${entries}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${entries}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT \"${entries}\" IS_NEWER_THAN \"${CORE_TEST_COSTS}\")\n"
    "    include(\"${CORE_TEST_PROGRAM_LIST}\")\n"
    "    core_list_test_program(\n"
    "      NAME [==[${target}]==]\n"
    "      PROGRAM [==[$<TARGET_FILE:${target}>]==]\n"
    "      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      CASES_PER_SHARD [==[${T_CASES_PER_SHARD}]==]\n"
    "      TIMEOUT_PER_CASE [==[${T_TIMEOUT_PER_CASE}]==]\n"
    "      COST_PER_CASE [==[${T_COST_PER_CASE}]==]\n"
    "      COSTS [==[${CORE_TEST_COSTS}]==]\n"
    "      ENVIRONMENT_MODIFICATION [==[${T_ENVIRONMENT_MODIFICATION}]==]\n"
    "      OUT [==[${entries}]==])\n"
    "  endif()\n"
    "  include(\"${entries}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# core_test_cost(<test>...): gives tests that add_test registered in the calling folder their
# measured time from cmake/TestCosts.txt as their COST, so that they too start by it.
function(core_test_cost)
  if(NOT EXISTS ${CORE_TEST_COSTS})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORE_TEST_COSTS})
  foreach(test ${ARGN})
    file(STRINGS ${CORE_TEST_COSTS} line REGEX "^${test} [0-9.]+$")
    if(line MATCHES " ([0-9.]+)$")
      set_tests_properties(${test} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
