# TAVRIK.COM in the host build (included by the top-level CMakeLists.txt):
# the target dos_program builds it with platform/dos/toolchain.cmake into
# ${TAVRIK_COM_FILE}.
set(TAVRIK_COM_FILE ${CMAKE_BINARY_DIR}/dos/TAVRIK.COM)

# The 16-bit compiler includes <atomic>, whose configuration lives in the
# 32-bit headers.
set(dos_probe ${CMAKE_BINARY_DIR}/CMakeFiles/dos_probe.cpp)
file(WRITE ${dos_probe} "#include <atomic>\nstd::atomic<unsigned char> probe;\n")
execute_process(COMMAND g++ -m16 -ffreestanding -fsyntax-only ${dos_probe}
    RESULT_VARIABLE dos_probe_status OUTPUT_QUIET ERROR_QUIET)
if(dos_probe_status EQUAL 0)
    set(dos_program_default ON)
else()
    set(dos_program_default OFF)
endif()
option(TAVRIK_DOS_PROGRAM "Build TAVRIK.COM beside the player and install it" ${dos_program_default})
if(TAVRIK_TESTS AND NOT TAVRIK_DOS_PROGRAM)
    message(FATAL_ERROR "The tests run TAVRIK.COM, whose 16-bit build needs g++-multilib: "
                        "run tools/install-deps, or configure with -DTAVRIK_TESTS=OFF")
endif()
if(NOT TAVRIK_DOS_PROGRAM)
    message(STATUS "TAVRIK.COM is not built (no 32-bit C++ headers: install g++-multilib)")
    return()
endif()

include(ExternalProject)
ExternalProject_Add(dos_program
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/dos
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/platform/dos/toolchain.cmake
               -DTAVRIK_TESTS=OFF -DTAVRIK_BENCH=OFF
    BUILD_BYPRODUCTS ${TAVRIK_COM_FILE}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
