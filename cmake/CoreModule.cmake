# core_module(<name> [FOLDERS <sub-folders...>] [DEPS <targets...>] [TEST_DEPS <targets...>]
#             [SOURCES <files...>] [EXCLUDE <files...>] [NO_TESTS])
#
# Builds the library target core_<name> from every .cc file of the current folder
# (tests excluded), or from SOURCES when given, and the test program <name>_test from
# every *_test.cc of the folder. The program is registered with CTest as one entry per SQL
# engine, split into shards of its cases (core_test_program, cmake/TestProgram.cmake).
# FOLDERS names the sub-folders of a domain split by concern (core/model/write, ...): their
# sources and tests join the folder's own target and test program, and a sub-folder with
# sources that FOLDERS does not name stops the configuration.
# Two targets may share a folder: one names its SOURCES and NO_TESTS, the other EXCLUDEs
# those files (names relative to the folder) and takes the folder's tests (core/record).
# The fuzz build (CORE_FUZZ) makes the libraries only.
# A folder with headers only becomes an INTERFACE library.
#
# The dependency rules are checked when CMake configures: the include rules of
# cmake/LayerRules.cmake (core_check_folder_includes, for each folder of a module) and, at
# the end of the top folder, that no library under lib/ links a target of core/.
include(${CMAKE_CURRENT_LIST_DIR}/LayerRules.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TestProgram.cmake)
function(core_module name)
  cmake_parse_arguments(M "NO_TESTS" "" "FOLDERS;DEPS;TEST_DEPS;SOURCES;EXCLUDE" ${ARGN})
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
  foreach(excluded ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(M_NO_TESTS)
    set(tests "")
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
    target_compile_options(${name}_test PRIVATE ${CORE_TEST_COMPILE_OPTIONS})
    # The test support built once: the client on each engine (lib/db/client_test_support.h)
    # for core/, and the served modules (core/app/served_test_support.h) where the service is.
    if(folder MATCHES "^core/")
      target_link_libraries(${name}_test PRIVATE core_db_testing)
    endif()
    if(name STREQUAL "service" OR "core_service" IN_LIST M_TEST_DEPS)
      target_link_libraries(${name}_test PRIVATE core_service_testing)
    endif()
    core_test_program(${name}_test ENVIRONMENT_MODIFICATION "CORE_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# Every sub-folder of a module's folder that holds sources is named in its FOLDERS, so no
# file is left out of the build unnoticed; a sub-folder with a CMakeLists.txt of its own
# is a module of its own (core/frame/config).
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

# The include rules (cmake/LayerRules.cmake) for the sources of a folder (the current one
# by default).
function(core_check_folder_includes)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(dir ${ARGV0})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cc)
  core_layer_violations(${PROJECT_SOURCE_DIR} "${folder}" "${sources}" "${CORE_LAYER_RULES}" violations)
  foreach(v ${violations})
    message(SEND_ERROR "${v}")
  endforeach()
  if(violations)
    message(FATAL_ERROR "the layer rules are broken (cmake/LayerRules.cmake)")
  endif()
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

# core_false_restrict(<files...>): GCC 12 reports -Wrestrict inside std::string's copy
# (char_traits.h, inlined into a replace or append of a short literal) where no
# overlap can happen (GCC bug 105329). The warning is switched off for the named files
# only, where it fires, and those files leave the unity batches so the option still
# covers them there.
function(core_false_restrict)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES
      COMPILE_OPTIONS -Wno-restrict SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
