# melodex_resource_ids(<target> <folder>): an interface library <target> whose
# users include "resources/ResourceIds.h", generated under <folder> from the
# manifests beside the resources whenever one of them changes.
set(MELODEX_RESOURCE_PROGRAMS melodex hopgate)

function(melodex_resource_ids target folder)
  set(source_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(output ${folder}/resources/ResourceIds.h)
  set(manifests "")
  foreach(program ${MELODEX_RESOURCE_PROGRAMS})
    list(APPEND manifests ${source_dir}/${program}/manifest.txt)
  endforeach()
  string(REPLACE ";" "\\;" programs "${MELODEX_RESOURCE_PROGRAMS}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=${programs}" -DMANIFEST_DIR=${source_dir} -DOUTPUT=${output}
            -P ${source_dir}/write-ids.cmake
    DEPENDS ${manifests} ${source_dir}/write-ids.cmake
    COMMENT "Naming the resources")
  add_custom_target(${target}_header DEPENDS ${output})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${folder})
  add_dependencies(${target} ${target}_header)
endfunction()
