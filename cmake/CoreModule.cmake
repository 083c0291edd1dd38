# core_module(<name> [DEPS <targets...>] [TEST_DEPS <targets...>] [SOURCES <files...>])
#
# Builds the library target core_<name> from every .cc file of the current folder
# (tests excluded), or from SOURCES when given, and the test program <name>_test from
# every *_test.cc of the folder. Tests are registered with CTest one case at a time.
# The fuzz build (CORE_FUZZ) makes the libraries only.
# A folder with headers only becomes an INTERFACE library.
#
# The dependency rules are checked when CMake configures: the include rules of
# cmake/LayerRules.cmake (core_check_folder_includes) and, at the end of the top folder,
# that no library under lib/ links a target of core/.
include(${CMAKE_CURRENT_LIST_DIR}/LayerRules.cmake)
function(core_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;SOURCES" ${ARGN})
  core_check_folder_includes()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^core/")
    set_property(GLOBAL APPEND PROPERTY CORE_DOMAIN_TARGETS core_${name})
  else()
    set_property(GLOBAL APPEND PROPERTY CORE_LIBRARY_TARGETS core_${name} ${name}_test)
  endif()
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

# The include rules (cmake/LayerRules.cmake) for the sources of the current folder.
function(core_check_folder_includes)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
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
