# A source's text as a CMake list of its lines, for the checks that read sources line by
# line (cmake/SqlPlacement.cmake, cmake/TableOwners.cmake, cmake/ErrorCodes.cmake). The characters that would split
# or join list elements stand as <semi>, <open>, <close> and <back> in the lines.
include_guard(GLOBAL)

function(core_source_lines text out_var)
  string(REPLACE ";" "<semi>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\\" "<back>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()
