# Build helpers shared by every folder.

set(_tw_helpers_dir "${CMAKE_CURRENT_LIST_DIR}")

# Gives an executable its version: a version resource on Windows, the
# embedded version record elsewhere (read back by platform::FileVersion).
function(tw_embed_version target)
    set(TW_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    if(NOT PROJECT_VERSION_MAJOR)
        set(TW_FILE_VERSION "0.0.0.0")
    endif()
    string(REPLACE "." "," TW_FILE_VERSION_COMMAS "${TW_FILE_VERSION}")
    if(WIN32)
        set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
        configure_file("${_tw_helpers_dir}/../platform/win32/version.rc.in" "${out}" @ONLY)
    else()
        set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.cpp")
        configure_file("${_tw_helpers_dir}/../platform/version_record.cpp.in" "${out}" @ONLY)
    endif()
    target_sources(${target} PRIVATE "${out}")
endfunction()


# Adds every folder of the calling one that has a CMakeLists.txt, so a new
# test, benchmark or tool folder needs no line anywhere else.
function(tw_add_subfolders)
    file(GLOB folders LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
    foreach(folder ${folders})
        if(IS_DIRECTORY "${folder}" AND EXISTS "${folder}/CMakeLists.txt")
            add_subdirectory("${folder}")
        endif()
    endforeach()
endfunction()
