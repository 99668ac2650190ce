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
        "${program}/libtarnwick-redirect.so"
        "${program}/tarnwick-run"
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

# The commands on the PATH must lead to the program folder, where the
# start-up finds data/ beside the executable.
foreach(command tarnwick tarnwick-run)
    if(NOT IS_SYMLINK "${PREFIX}/bin/${command}")
        message(FATAL_ERROR "${PREFIX}/bin/${command} is not a link into the program folder")
    endif()
    file(REAL_PATH "${PREFIX}/bin/${command}" resolved)
    file(REAL_PATH "${program}/${command}" expected)
    if(NOT resolved STREQUAL expected)
        message(FATAL_ERROR "bin/${command} leads to ${resolved}, not ${expected}")
    endif()
endforeach()

# The install script registers the module that lies beside it, and
# tarnwick-run, called through its link, runs a program with it.
set(home "${PREFIX}/home")
execute_process(COMMAND env HOME=${home} XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/data
        sh "${program}/bat/install64.sh" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "bat/install64.sh failed: ${result}")
endif()
file(READ "${home}/config/Tarnwick/providers" catalog)
string(FIND "${catalog}" "${program}/libtarnwick-redirect.so" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the catalog does not name the installed module: ${catalog}")
endif()
execute_process(COMMAND env HOME=${home} XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/data
        "${PREFIX}/bin/tarnwick-run" cat /proc/self/maps OUTPUT_VARIABLE maps RESULT_VARIABLE result)
string(FIND "${maps}" "libtarnwick-redirect.so" at)
if(NOT result EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "tarnwick-run did not load the installed module (${result})")
endif()

file(READ "${PREFIX}/share/applications/tarnwick.desktop" entry)
foreach(line "Type=Application" "Exec=tarnwick" "Icon=tarnwick")
    string(FIND "${entry}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the desktop entry lacks ${line}")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
