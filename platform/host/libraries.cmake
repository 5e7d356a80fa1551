# The shared libraries of the host build (included by the top-level
# CMakeLists.txt). SDL2, FluidSynth and libsndfile, each of which only some
# modes use, are opened at run time by the sonames of the libraries found
# here, written into ${TAVRIK_GENERATED}/library_sonames.h, so that a new
# version of one is built against its own header and opened by its own
# soname. libasound and libpng are linked, each into a module of tavrik's own
# (tavrik-alsa.so, tavrik-png.so) that the modes which use them open in turn:
# the trace loads neither. With TAVRIK_DLOPEN off all of them are linked into
# the program. libX11, which SDL's X11 driver loads, is opened by the window
# only where SDL has it, to catch a lost X connection.
find_package(ALSA REQUIRED)
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2_LIBRARY REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(X11_LIBRARY REQUIRED IMPORTED_TARGET x11)

option(TAVRIK_DLOPEN "Open SDL2, FluidSynth, libsndfile and the modules for ALSA and PNG when a mode first needs them (OFF: link them all)" ON)

# The soname of the shared library `file`, and the Debian package that holds
# it (in ${variable}_PACKAGE).
function(tavrik_soname_of_file variable file)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT dynamic MATCHES "SONAME +([^ \n]+)")
        message(FATAL_ERROR "No soname found in ${file}")
    endif()
    set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
    # The Debian package that holds it, for the package's dependencies.
    get_filename_component(real ${file} DIRECTORY)
    execute_process(COMMAND dpkg-query -S ${real}/${CMAKE_MATCH_1} OUTPUT_VARIABLE owner
        RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
        set(${variable}_PACKAGE ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
endfunction()

# The soname of the first shared library of a pkg-config module's link line:
# the file that the loader opens for it.
function(tavrik_soname variable module)
    set(file "")
    foreach(library IN LISTS ${module}_LINK_LIBRARIES)
        if(library MATCHES "\\.so$")
            set(file ${library})
            break()
        endif()
    endforeach()
    if(NOT file)
        message(FATAL_ERROR "No shared library in ${module}'s link line (${${module}_LINK_LIBRARIES})")
    endif()
    tavrik_soname_of_file(${variable} ${file})
    set(${variable} ${${variable}} PARENT_SCOPE)
    set(${variable}_PACKAGE ${${variable}_PACKAGE} PARENT_SCOPE)
endfunction()

tavrik_soname(TAVRIK_SDL2_SONAME SDL2_LIBRARY)
tavrik_soname(TAVRIK_FLUIDSYNTH_SONAME FLUIDSYNTH)
tavrik_soname(TAVRIK_SNDFILE_SONAME SNDFILE)
tavrik_soname(TAVRIK_X11_SONAME X11_LIBRARY)
# What the modules link, for the tests that see which mode loads what.
tavrik_soname_of_file(TAVRIK_ALSA_SONAME ${ALSA_LIBRARY})
tavrik_soname_of_file(TAVRIK_PNG_SONAME ${PNG_LIBRARY})

# The modules: beside the program in the build, and installed in a private
# folder found from the program's own place: bin/../lib/tavrik, or where the
# compiler has a multiarch folder bin/../lib/x86_64-linux-gnu/tavrik, as
# Debian keeps private plugins (no shared libraries for the loader's cache).
include(GNUInstallDirs)
set(TAVRIK_ALSA_MODULE tavrik-alsa.so)
set(TAVRIK_PNG_MODULE tavrik-png.so)
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(TAVRIK_MODULE_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/tavrik)
else()
    set(TAVRIK_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tavrik)
endif()
file(RELATIVE_PATH TAVRIK_MODULE_FOLDER ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${TAVRIK_MODULE_INSTALL_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/library_sonames.h.in ${TAVRIK_GENERATED}/library_sonames.h @ONLY)
message(STATUS "Opened at run time: ${TAVRIK_SDL2_SONAME}, ${TAVRIK_FLUIDSYNTH_SONAME}, ${TAVRIK_SNDFILE_SONAME}")

# The sonames and what to do with them, for everything that builds the
# host's library tables.
add_library(library_sonames INTERFACE)
target_include_directories(library_sonames INTERFACE ${TAVRIK_GENERATED})
if(TAVRIK_DLOPEN)
    target_compile_definitions(library_sonames INTERFACE TAVRIK_DLOPEN=1)
    target_link_libraries(library_sonames INTERFACE ${CMAKE_DL_LIBS})
else()
    target_compile_definitions(library_sonames INTERFACE TAVRIK_DLOPEN=0)
    target_link_libraries(library_sonames INTERFACE ${CMAKE_DL_LIBS} PkgConfig::SDL2_LIBRARY PkgConfig::FLUIDSYNTH
        PkgConfig::SNDFILE PkgConfig::X11_LIBRARY)
endif()
