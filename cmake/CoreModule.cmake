# core_module(<name> [FOLDERS <sub-folders...>] [DEPS <targets...>] [TEST_DEPS <targets...>]
#             [SOURCES <files...>])
#
# Builds the library target core_<name> from every .cc file of the current folder
# (tests excluded), or from SOURCES when given, and the test program <name>_test from
# every *_test.cc of the folder. Tests are registered with CTest one case at a time.
# FOLDERS names the sub-folders of a domain split by concern (core/model/write, ...): their
# sources and tests join the folder's own target and test program, and a sub-folder with
# sources that FOLDERS does not name stops the configuration.
# The fuzz build (CORE_FUZZ) makes the libraries only.
# A folder with headers only becomes an INTERFACE library.
#
# The dependency rules are checked when CMake configures (core_check_folder_includes and
# the link check at the end of the top folder):
# - no library under lib/ includes a header of core/ or links a target of core/;
# - a domain under core/ includes of another domain only its logic interface (logic.h)
#   or its read interface (reads.h);
#   the frame folders core/app and core/router may be included by every domain.
function(core_module name)
  cmake_parse_arguments(M "" "" "FOLDERS;DEPS;TEST_DEPS;SOURCES" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub ${M_FOLDERS})
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  core_check_sub_folders("${M_FOLDERS}")
  foreach(dir ${dirs})
    core_check_folder_includes(${dir})
  endforeach()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^core/")
    set_property(GLOBAL APPEND PROPERTY CORE_DOMAIN_TARGETS core_${name})
  else()
    set_property(GLOBAL APPEND PROPERTY CORE_LIBRARY_TARGETS core_${name} ${name}_test)
  endif()
  set(tests "")
  set(srcs "")
  foreach(dir ${dirs})
    file(GLOB dir_tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${dir}/*.cc)
    list(APPEND tests ${dir_tests})
    list(APPEND srcs ${dir_srcs})
  endforeach()
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(M_SOURCES)
    set(srcs ${M_SOURCES})
  endif()

  set(lib core_${name})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_link_libraries(${lib} PUBLIC ${M_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_link_libraries(${lib} INTERFACE ${M_DEPS})
  endif()

  if(tests AND NOT CORE_FUZZ)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${lib} ${M_TEST_DEPS} core_testing GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT_MODIFICATION
      "CORE_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# Every sub-folder of a module's folder that holds sources is named in its FOLDERS, so no
# file is left out of the build unnoticed; a sub-folder with a CMakeLists.txt of its own
# is a module of its own (core/app/config).
function(core_check_sub_folders named)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${child} OR EXISTS ${child}/CMakeLists.txt)
      continue()
    endif()
    get_filename_component(sub ${child} NAME)
    file(GLOB_RECURSE sources ${child}/*.cc ${child}/*.h)
    if(sources AND NOT sub IN_LIST named)
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${child})
      message(FATAL_ERROR "${shown} holds sources; name it in FOLDERS of core_module() in its parent's CMakeLists.txt")
    endif()
  endforeach()
endfunction()

# The include rules for the sources of a folder (the current one by default).
function(core_check_folder_includes)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(dir ${ARGV0})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cc)
  set(domain "")
  if(folder MATCHES "^core/([^/]+)")
    set(domain "${CMAKE_MATCH_1}")
  endif()
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include \"core/")
    foreach(line ${includes})
      # The generated headers of the platform's "core" protocol package share the prefix.
      if(line MATCHES "\\.pb\\.h\"")
        continue()
      endif()
      string(REGEX MATCH "\"core/([^/]+)/(.*)\"" _ "${line}")
      set(target_domain "${CMAKE_MATCH_1}")
      set(header "${CMAKE_MATCH_2}")
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
      if(folder MATCHES "^lib/")
        message(FATAL_ERROR "${shown}: a library includes ${line}; lib/ never depends on core/")
      endif()
      if(domain AND NOT domain STREQUAL "app" AND NOT target_domain STREQUAL domain
         AND NOT target_domain MATCHES "^(app|router)$" AND NOT header MATCHES "(^|/)(logic|reads)\\.h$")
        message(FATAL_ERROR "${shown}: ${line}; a domain uses another domain through its logic.h only")
      endif()
    endforeach()
  endforeach()
endfunction()

# The link rule, checked once every target exists.
function(core_check_library_links)
  get_property(domains GLOBAL PROPERTY CORE_DOMAIN_TARGETS)
  get_property(libraries GLOBAL PROPERTY CORE_LIBRARY_TARGETS)
  foreach(lib ${libraries})
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(links ${lib} LINK_LIBRARIES)
    get_target_property(interface_links ${lib} INTERFACE_LINK_LIBRARIES)
    foreach(dep ${links} ${interface_links})
      if(dep IN_LIST domains)
        message(FATAL_ERROR "${lib} links ${dep}; lib/ never depends on core/")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL core_check_library_links)
