# Lays data/ and bat/ beside the executables in the build tree, so the
# program runs straight from the build folder. Files are copied when they
# change; pictures drawn as SVG are rendered by the art rules (tools/art).
set(TW_RUNTIME_FILES)
foreach(folder data bat)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}/${folder}" "${CMAKE_SOURCE_DIR}/${folder}/*")
    foreach(file ${files})
        if(file MATCHES "\\.svg$" AND folder STREQUAL "data" AND TARGET tw_render_art)
            continue()  # rendered to PNG instead
        endif()
        set(from "${CMAKE_SOURCE_DIR}/${folder}/${file}")
        set(to "${TARNWICK_RUNTIME_DIR}/${folder}/${file}")
        add_custom_command(OUTPUT "${to}"
            COMMAND ${CMAKE_COMMAND} -E copy_if_different "${from}" "${to}"
            DEPENDS "${from}" VERBATIM)
        list(APPEND TW_RUNTIME_FILES "${to}")
    endforeach()
endforeach()
add_custom_target(tw_runtime_files ALL DEPENDS ${TW_RUNTIME_FILES})
if(TARGET tw_render_art)
    add_dependencies(tw_runtime_files tw_render_art)
endif()
