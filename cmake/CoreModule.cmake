# core_module(<name> [DEPS <targets...>] [TEST_DEPS <targets...>] [SOURCES <files...>])
#
# Builds the library target core_<name> from every .cc file of the current folder
# (tests excluded), or from SOURCES when given, and the test program <name>_test from
# every *_test.cc of the folder. Tests are registered with CTest one case at a time.
# The fuzz build (CORE_FUZZ) makes the libraries only.
# A folder with headers only becomes an INTERFACE library.
function(core_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(M_SOURCES)
    set(srcs ${M_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
    if(tests)
      list(REMOVE_ITEM srcs ${tests})
    endif()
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
