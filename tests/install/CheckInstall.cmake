# Installs the build into a scratch prefix and checks what a user gets.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(program "${PREFIX}/lib/tarnwick")
foreach(file
        "${program}/tarnwick"
        "${program}/tarnwicksvr"
        "${program}/data/images/splash.png"
        "${program}/data/images/buttons/about_nomal.png"
        "${program}/data/config/default_rules.txt"
        "${program}/data/common.qss"
        "${program}/bat/install64.sh"
        "${program}/bat/format64.sh"
        "${PREFIX}/share/applications/tarnwick.desktop"
        "${PREFIX}/share/icons/hicolor/64x64/apps/tarnwick.png")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "missing after install: ${file}")
    endif()
endforeach()

# The command on the PATH must lead to the program folder, where the
# start-up finds data/ beside the executable.
if(NOT IS_SYMLINK "${PREFIX}/bin/tarnwick")
    message(FATAL_ERROR "${PREFIX}/bin/tarnwick is not a link into the program folder")
endif()
file(REAL_PATH "${PREFIX}/bin/tarnwick" resolved)
file(REAL_PATH "${program}/tarnwick" expected)
if(NOT resolved STREQUAL expected)
    message(FATAL_ERROR "bin/tarnwick leads to ${resolved}, not ${expected}")
endif()

file(READ "${PREFIX}/share/applications/tarnwick.desktop" entry)
foreach(line "Type=Application" "Exec=tarnwick" "Icon=tarnwick")
    string(FIND "${entry}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the desktop entry lacks ${line}")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
