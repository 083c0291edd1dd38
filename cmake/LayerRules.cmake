# The include rules of the layers, one named rule each, checked when CMake configures
# (core_check_folder_includes) and by the test layer_rules (cmake/LayerRulesTest.cmake):
# - lib-core:     no library under lib/ includes a header of core/;
# - lib-platform: no library under lib/ includes a header of platform/;
# - domain-faces: a domain under core/ includes of another domain only its logic
#                 interface (logic.h), its read interface (reads.h), a header of its
#                 face/ folder (the parts of a wide face that different callers use apart,
#                 core/permission/face/view_scope.h) or its codes (errors.h, names only);
#                 the frame folders core/app, core/frame, core/kit and core/router may be
#                 included by every domain.
# CORE_LAYER_RULES names the rules in force, so that a rule can be switched on once the
# tree keeps it.
set(CORE_ALL_LAYER_RULES lib-core lib-platform domain-faces)
if(NOT DEFINED CORE_LAYER_RULES)
  set(CORE_LAYER_RULES ${CORE_ALL_LAYER_RULES})
endif()

# Sets out_var to the violations ("<file>: <include>; <rule text>") of the sources of one
# folder (relative to the source root, "lib/db", "core/user"), under `rules`.
function(core_layer_violations root folder sources rules out_var)
  set(found "")
  set(domain "")
  if(folder MATCHES "^core/([^/]+)")
    set(domain "${CMAKE_MATCH_1}")
  endif()
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include \"(core|platform)/")
    file(RELATIVE_PATH shown ${root} ${source})
    foreach(line ${includes})
      # The generated headers of the platform's protocol packages share the prefixes.
      if(line MATCHES "\\.pb\\.h\"")
        continue()
      endif()
      string(REGEX MATCH "\"(core|platform)/([^/]+)/(.*)\"" _ "${line}")
      set(top "${CMAKE_MATCH_1}")
      set(target_domain "${CMAKE_MATCH_2}")
      set(header "${CMAKE_MATCH_3}")
      if(folder MATCHES "^lib/" AND top STREQUAL "core" AND "lib-core" IN_LIST rules)
        list(APPEND found "${shown}: a library includes ${line}; lib/ never depends on core/")
      endif()
      if(folder MATCHES "^lib/" AND top STREQUAL "platform" AND "lib-platform" IN_LIST rules)
        list(APPEND found "${shown}: a library includes ${line}; lib/ never depends on platform/")
      endif()
      if(top STREQUAL "core" AND domain AND NOT domain STREQUAL "app" AND NOT target_domain STREQUAL domain
         AND NOT target_domain MATCHES "^(app|frame|kit|router)$" AND NOT header MATCHES "(^|/)(logic|reads)\\.h$"
         AND NOT header MATCHES "^face/[a-z0-9_]+\\.h$" AND NOT header STREQUAL "errors.h"
         AND "domain-faces" IN_LIST rules)
        list(APPEND found "${shown}: ${line}; a domain uses another domain through its logic.h, reads.h, face/ or errors.h only")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
