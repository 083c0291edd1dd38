# The headers every test unit parses, precompiled once per build and reused by every test
# program (core_test_precompiled): the test framework and the JSON library.
#
# GCC uses a precompiled header only where the macros its headers test are defined alike,
# so each test program gets the definitions of the host target below: the JSON library's
# link macros (Boost::json), 64-bit file offsets and -pthread, which several libraries' flags
# ask for (64-bit Linux has those offsets anyway, and every program here runs threads). A unit where the header does not fit fails the build
# (-Winvalid-pch under -Werror) instead of silently compiling slower.
#
# The compiler cache caches the header and the units that use it (ccache's manual:
# sloppiness pch_defines,time_macros, set with the launcher; -fpch-preprocess). A build
# with CMAKE_DISABLE_PRECOMPILE_HEADERS=ON compiles without it (make check-includes).
set(core_pch_definitions _FILE_OFFSET_BITS=64)
set(core_pch_options -pthread $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>)

if(NOT CORE_FUZZ)
  add_library(core_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/test_pch.cc)
  target_link_libraries(core_test_pch PRIVATE GTest::gmock GTest::gtest Boost::json)
  target_compile_definitions(core_test_pch PRIVATE ${core_pch_definitions})
  target_compile_options(core_test_pch PRIVATE ${core_pch_options})
  target_precompile_headers(core_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <boost/json.hpp>
    <algorithm> <atomic> <chrono> <filesystem> <functional> <map> <memory> <optional> <set>
    <string> <string_view> <thread> <vector>)
endif()

# core_test_precompiled(<target>): the test program <target> compiles with the shared
# precompiled test headers.
function(core_test_precompiled target)
  target_link_libraries(${target} PRIVATE Boost::json)
  target_compile_definitions(${target} PRIVATE ${core_pch_definitions})
  target_compile_options(${target} PRIVATE ${core_pch_options})
  target_precompile_headers(${target} REUSE_FROM core_test_pch)
endfunction()
