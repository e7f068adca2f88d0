# What `cmake --install` puts beside the programs, and the packages cpack makes of it
# (scripts/package.sh drives both):
#
#   Linux    vtfilesplitter_<version>_<arch>.deb (from a plain build), and from a build with
#            VT_STATIC vtfilesplitter-<version>-linux-<arch>.tar.gz and
#            vtfilesplitter-<version>-1.<arch>.rpm: bin/ the three programs, share/man/man1/ their
#            manual pages, share/doc/vtfilesplitter/ README.md and the license (the .deb has it as
#            Debian's copyright file instead, with the changelog Debian asks for; the others add
#            libraries/, the licenses of the libraries linked into their programs).
#   Windows  vtfilesplitter-<version>-windows-x86_64.zip: the three statically linked programs
#            (each with a version resource), README.md and LICENSE.txt side by side in one folder;
#            LICENSE.txt ends with the versions and licenses of the libraries linked in.
#
# Three install components keep the license apart: Runtime (the programs, pages and README),
# License (LICENSE, for plain installs and the archives) and Debian (the copyright file and the
# changelog, for the .deb alone, and never installed unless asked for by name).

set(VT_PACKAGE_NAME vtfilesplitter)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # Windows shows a program's version and description from its version resource.
  enable_language(RC)
  function(vt_version_resource target description)
    set(VT_RC_NAME ${target})
    set(VT_RC_DESCRIPTION ${description})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionInfo.rc.in
                   ${CMAKE_BINARY_DIR}/generated/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/${target}.rc)
  endfunction()
  vt_version_resource(VTFileSplitter "Cuts a Vantrel log file into numbered parts")
  if(TARGET VTLogScanner)
    vt_version_resource(VTLogScanner "Lists and checks the records of a Vantrel log")
    vt_version_resource(VTLogGenerator "Writes a sample Vantrel log from a seed")
  endif()

  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION . COMPONENT Runtime)
  # The programs carry the libraries they link: their versions and licenses follow the project's
  # own license (scripts/windows-libdeflate.sh writes that notice).
  set(VT_LINKED_NOTICE "" CACHE FILEPATH
      "A text on the libraries linked into the Windows programs, appended to LICENSE.txt")
  set(vt_license ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt)
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE vt_license_text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
  if(VT_LINKED_NOTICE)
    file(READ ${VT_LINKED_NOTICE} vt_notice)
    string(APPEND vt_license_text "${vt_notice}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VT_LINKED_NOTICE})
  endif()
  # Written only when it changes, so that an install after a new configure finds it up to date.
  file(WRITE ${vt_license}.new "${vt_license_text}")
  configure_file(${vt_license}.new ${vt_license} COPYONLY)
  install(FILES ${vt_license} DESTINATION . COMPONENT License)
else()
  set(VT_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VT_PACKAGE_NAME})
  find_program(VT_GZIP gzip REQUIRED)
  # Compressed as Debian wants them: the best compression and no name or time stamp inside, so
  # that the same source gives the same bytes.
  function(vt_gzip source output)
    add_custom_command(OUTPUT ${output}
      COMMAND ${VT_GZIP} -9 -n -c ${source} > ${output}
      DEPENDS ${source}
      VERBATIM)
  endfunction()

  set(compressed)
  foreach(page VTFileSplitter VTLogScanner VTLogGenerator)
    vt_gzip(${CMAKE_SOURCE_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT Runtime)
  endforeach()
  vt_gzip(${CMAKE_SOURCE_DIR}/packaging/debian/changelog
          ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  list(APPEND compressed ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/packaging)
  add_custom_target(vt_compressed_docs ALL DEPENDS ${compressed})

  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${VT_DOCDIR} COMPONENT Runtime)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${VT_DOCDIR} COMPONENT License)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
                ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${VT_DOCDIR} COMPONENT Debian EXCLUDE_FROM_ALL)
  if(VT_STATIC)
    include(${CMAKE_SOURCE_DIR}/cmake/StaticLibraries.cmake)
  endif()

  if(VT_BUILD_TESTS)
    # Each page must render without a warning from groff and from mandoc's checker, and name the
    # project's version.
    foreach(page VTFileSplitter VTLogScanner VTLogGenerator)
      add_test(NAME man.${page}
               COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-manpage.sh
                       ${CMAKE_SOURCE_DIR}/man/${page}.1 ${PROJECT_VERSION})
      set_tests_properties(man.${page} PROPERTIES SKIP_RETURN_CODE 77)
    endforeach()
  endif()
endif()

set(CPACK_PACKAGE_NAME ${VT_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The VTFileSplitter authors")
set(CPACK_PACKAGE_CONTACT "The VTFileSplitter authors <maintainers@vtfilesplitter.invalid>"
    CACHE STRING "The packages' maintainer, name and mail address")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cuts a Vantrel log file into numbered parts")
set(CPACK_PACKAGE_DESCRIPTION
    "VTFileSplitter cuts one Vantrel log file (.vtl, a stream of binary message
records) into numbered parts of a chosen size in MiB, so that a log too large
to open whole can be read piece by piece. Every record is written again in the
current packet form and no record is ever cut. Two companion tools come with
it: VTLogScanner lists and checks a log's records, and VTLogGenerator writes
sample logs.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_VT_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/CPackStrip.cmake)
set(CPACK_VERBATIM_VARIABLES ON)
# The archives hold what a plain install installs, in one folder of their own. The .deb holds
# the components named for it in the file below, which also settles the archives' file names.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/CPackOptions.cmake)
# The .deb links the system's libraries, as Debian wants; the tarball and the RPM are for any
# Linux, so they come from a build with VT_STATIC.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
elseif(VT_STATIC)
  set(CPACK_GENERATOR TGZ RPM)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_PACKAGE_NAME ${VT_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the runtime packages of what the programs link (libc, libstdc++, zlib,
# libdeflate), as Debian's own packages do.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_PACKAGE_NAME ${VT_PACKAGE_NAME})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# RPM's summaries start with a capital letter, Debian's do not.
set(CPACK_RPM_PACKAGE_SUMMARY "Cuts a Vantrel log file into numbered parts")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The License tag covers what is inside the programs too: the libraries linked into them.
set(CPACK_RPM_PACKAGE_LICENSE
    "MIT AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1 AND Zlib")
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
# The programs need nothing but the kernel, so the package asks for nothing: no automatic
# requirements (rpmbuild would find none in static programs anyway) and no automatic provides;
# it provides its own name, as every package does.
set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
# The folders of the manual pages belong to the system, like /usr/bin. The links from the
# programs' build IDs under /usr/lib/.build-id would belong to no debug package here.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define _build_id_links none")

include(CPack)
