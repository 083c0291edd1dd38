# The fuzz build (CORE_FUZZ, preset "fuzz") compiles the libraries with clang.
# GCC's libbacktrace, which symbolises error stacks, keeps its header among GCC's own
# compiler headers, which clang must not read: the two headers alone are linked into a
# folder of the build.
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(backtrace_include ${CMAKE_BINARY_DIR}/backtrace-include)
file(MAKE_DIRECTORY ${backtrace_include})
foreach(header backtrace.h backtrace-supported.h)
  file(CREATE_LINK ${gcc_include}/${header} ${backtrace_include}/${header} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${backtrace_include})
