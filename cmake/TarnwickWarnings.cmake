# Warnings for every target of the tree, and the Qt API it may use.
#
# TARNWICK_WERROR turns every warning into an error; the test command builds
# with it, so a warning never lands unnoticed.
option(TARNWICK_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra -Wpedantic)
# GCC 12 reads Qt 5's containers (QVector, QByteArray) as ending at their
# 24-byte header, because the elements sit at an offset behind it, and flags
# every write through a reference to an element as an overflow.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    add_compile_options(-Wno-stringop-overflow)
endif()
# Qt's QSKIP takes an optional second argument through "..."; clang's
# pedantic mode flags every call that leaves it out.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-Wno-gnu-zero-variadic-macro-arguments)
endif()
if(TARNWICK_WERROR)
    add_compile_options(-Werror)
endif()

# Nothing Qt marks deprecated up to 5.15 compiles: such a call is gone from
# Qt 6 and often has a subtly different replacement worth choosing on purpose.
add_compile_definitions(QT_DISABLE_DEPRECATED_BEFORE=0x050F00)
