# What `cmake --install` puts in place, and the Debian package that
# `cpack -G DEB` makes of it (included by the top-level CMakeLists.txt):
#
#   bin/tavrik
#   lib/[ARCH/]tavrik/       its modules for ALSA and PNG (with TAVRIK_DLOPEN)
#   share/man/man1/tavrik.1.gz
#   share/bash-completion/completions/tavrik
#   share/doc/tavrik/        the README with its pictures, the copyright file
#                            (tavrik's licence and the font's), the changelog
#   share/tavrik/            TAVRIK.COM (where the build made it), demo.mid
#
# What the build did not make (TAVRIK.COM after the player's build alone) is
# left out, not an error.
include(GNUInstallDirs)
set(tavrik_data_dir ${CMAKE_INSTALL_DATADIR}/tavrik)

install(TARGETS tavrik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found from the program's own place (platform/host/host_library.cpp).
if(TAVRIK_DLOPEN)
    install(TARGETS tavrik_alsa_module tavrik_png_module LIBRARY DESTINATION ${TAVRIK_MODULE_INSTALL_DIR})
endif()

# The manual page names the files installed beside the player where the
# install puts them: its prefix is known only then (cpack installs to /usr).
set(dos_file ".TP\n.I PREFIX/${tavrik_data_dir}/TAVRIK.COM\nThe player for DOS on a PC with a 386 or later, for a sound module on the\nfirst serial port:\n.B TAVRIK SONG.MID\n.RB ( /MPU [= \\\\fIPORT\\\\fR]\nplays through an MPU-401 instead,\n.BI /D= SECONDS\npauses between songs).\n")
set(module_files "")
if(TAVRIK_DLOPEN)
    set(module_files ".TP\n.I PREFIX/${TAVRIK_MODULE_INSTALL_DIR}/${TAVRIK_ALSA_MODULE}\n.TQ\n.I PREFIX/${TAVRIK_MODULE_INSTALL_DIR}/${TAVRIK_PNG_MODULE}\nThe player's own modules, loaded by the modes that use them: the ALSA\noutputs and their list, and the PNG screenshots. They are looked for beside\nthe program, then here.\n")
endif()
install(CODE "
    set(page \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/tavrik.1\")
    set(TAVRIK_DATA_DIR \"\${CMAKE_INSTALL_PREFIX}/${tavrik_data_dir}\")
    set(TAVRIK_MODULE_FILES \"${module_files}\")
    string(REPLACE PREFIX \"\${CMAKE_INSTALL_PREFIX}\" TAVRIK_MODULE_FILES \"\${TAVRIK_MODULE_FILES}\")
    set(TAVRIK_DOS_FILE \"\")
    if(EXISTS \"${TAVRIK_COM_FILE}\")
        set(TAVRIK_DOS_FILE \"${dos_file}\")
        string(REPLACE PREFIX \"\${CMAKE_INSTALL_PREFIX}\" TAVRIK_DOS_FILE \"\${TAVRIK_DOS_FILE}\")
    endif()
    message(STATUS \"Installing: \${page}.gz\")
    configure_file(\"${CMAKE_SOURCE_DIR}/docs/tavrik.1.in\" \"\${page}\" @ONLY)
    # Compressed, as Debian keeps manual pages; no name or time in the header,
    # so that the same page gives the same bytes.
    execute_process(COMMAND gzip -9nf \"\${page}\" RESULT_VARIABLE gzipped)
    if(NOT gzipped EQUAL 0)
        message(FATAL_ERROR \"cannot compress \${page}\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${page}.gz\")
")
install(FILES tools/tavrik-completion.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME tavrik)

install(FILES README.md tools/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The changelog in Debian's form, compressed as Debian keeps it.
set(changelog_gz ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/tools/debian/changelog > ${changelog_gz}
    DEPENDS tools/debian/changelog
    COMMENT "Compressing the changelog")
add_custom_target(tavrik_changelog ALL DEPENDS ${changelog_gz})
add_dependencies(tavrik tavrik_changelog)
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/demo.png docs/fanfare.png docs/monitor.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The 8 x 8 font built into the player, with its licence.
install(FILES tools/fonts/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME console-font.md)

install(FILES songs/demo.mid DESTINATION ${tavrik_data_dir})
install(FILES ${TAVRIK_COM_FILE} DESTINATION ${tavrik_data_dir} OPTIONAL)

# ---- The Debian package -----------------------------------------------------
set(CPACK_PACKAGE_NAME tavrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(TAVRIK_PACKAGE_CONTACT "tavrik maintainers <maintainers@tavrik.invalid>" CACHE STRING
    "The Debian package's maintainer, as Name <address>")
set(CPACK_PACKAGE_CONTACT ${TAVRIK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Standard MIDI File player for a MIDI sound module")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tavrik plays Standard MIDI Files to an ALSA sequencer port, a raw MIDI
device, a serial port at the MIDI rate or a FIFO, or through its built-in
sound module (FluidSynth) on the audio device, with a status screen of
every channel. It renders songs to WAV, FLAC or Ogg files and prints the
bytes a song sends. TAVRIK.COM, the same player for DOS, comes with it.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# What tavrik and its modules link (libasound, libpng, the C library)
# dpkg-shlibdeps finds; the libraries it opens at run time are declared, by the packages that hold the
# sonames the build took, at the versions it was built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TAVRIK_DLOPEN)
    set(opened "")
    foreach(library SDL2 FLUIDSYNTH SNDFILE)
        set(package ${TAVRIK_${library}_SONAME_PACKAGE})
        if(NOT package)
            message(WARNING "No Debian package holds ${TAVRIK_${library}_SONAME}: the package will not depend on it")
            continue()
        endif()
        if(library STREQUAL SDL2)
            set(version ${SDL2_LIBRARY_VERSION})
        else()
            set(version ${${library}_VERSION})
        endif()
        list(APPEND opened "${package} (>= ${version})")
    endforeach()
    string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${opened})
endif()
# The built-in module's SoundFonts, and the DOS/V fonts' stand-in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fluid-soundfont-gm, fluid-soundfont-gs, unifont")
include(CPack)
