# TAVRIK.COM in the host build (included by the top-level CMakeLists.txt):
# the target dos_program builds it with platform/dos/toolchain.cmake into
# ${TAVRIK_COM_FILE}, and for the tests the PC binding's own test programs
# beside it (${TAVRIK_MIDIECHO_FILE}).
set(TAVRIK_COM_FILE ${CMAKE_BINARY_DIR}/dos/TAVRIK.COM)
set(TAVRIK_MIDIECHO_FILE ${CMAKE_BINARY_DIR}/dos/MIDIECHO.COM)

# Whether it is built follows what is installed at every configure, unless
# the user said so: AUTO (the default) looks for the 32-bit C++ headers that
# the 16-bit compiler includes for <atomic> (g++-multilib) each time, so that
# a folder configured before they were installed builds it once they are.
# A folder configured when this was a plain ON/OFF option holds the default
# it was given then as a BOOL: that is taken as AUTO.
get_property(dos_program_type CACHE TAVRIK_DOS_PROGRAM PROPERTY TYPE)
if(dos_program_type STREQUAL "BOOL")
    set_property(CACHE TAVRIK_DOS_PROGRAM PROPERTY VALUE AUTO)
    set_property(CACHE TAVRIK_DOS_PROGRAM PROPERTY TYPE STRING)
endif()
set(TAVRIK_DOS_PROGRAM AUTO CACHE STRING
    "Build TAVRIK.COM beside the player and install it: ON, OFF, or AUTO (where g++-multilib is installed)")
set_property(CACHE TAVRIK_DOS_PROGRAM PROPERTY STRINGS AUTO ON OFF)
if(TAVRIK_DOS_PROGRAM STREQUAL "AUTO")
    set(dos_probe ${CMAKE_BINARY_DIR}/CMakeFiles/dos_probe.cpp)
    file(WRITE ${dos_probe} "#include <atomic>\nstd::atomic<unsigned char> probe;\n")
    execute_process(COMMAND g++ -m16 -ffreestanding -fsyntax-only ${dos_probe}
        RESULT_VARIABLE dos_probe_status OUTPUT_QUIET ERROR_QUIET)
    if(dos_probe_status EQUAL 0)
        set(tavrik_builds_dos_program ON)
    else()
        set(tavrik_builds_dos_program OFF)
    endif()
elseif(TAVRIK_DOS_PROGRAM)
    set(tavrik_builds_dos_program ON)
else()
    set(tavrik_builds_dos_program OFF)
endif()
if(TAVRIK_TESTS AND NOT tavrik_builds_dos_program)
    message(FATAL_ERROR "The tests run TAVRIK.COM, whose 16-bit build needs g++-multilib: "
                        "run tools/install-deps, or configure with -DTAVRIK_TESTS=OFF")
endif()
if(NOT tavrik_builds_dos_program)
    message(STATUS "TAVRIK.COM is not built (no 32-bit C++ headers: install g++-multilib)")
    return()
endif()

include(ExternalProject)
ExternalProject_Add(dos_program
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/dos
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/platform/dos/toolchain.cmake
               -DTAVRIK_TESTS=OFF -DTAVRIK_BENCH=OFF -DTAVRIK_PCSIM_PROGRAMS=${TAVRIK_TESTS}
    BUILD_BYPRODUCTS ${TAVRIK_COM_FILE} ${TAVRIK_MIDIECHO_FILE}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
