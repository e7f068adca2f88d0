# The self-contained programs carry the C library, libstdc++, libgcc, zlib and libdeflate inside,
# and with them the duty to pass on their licenses. share/doc/vtfilesplitter/libraries/ holds a
# README naming each library with the exact Debian package version linked, each one's copyright
# file as Debian ships it, and the license texts these files refer to (which other systems may
# not have). The versions are read at configure time from the packages that own the archives the
# link takes, so the list cannot drift from what is inside.

find_program(VT_DPKG_QUERY dpkg-query)
if(NOT VT_DPKG_QUERY)
  message(FATAL_ERROR "VT_STATIC takes its libraries from Debian's packages (dpkg-query)")
endif()

# The archive of `name` that the compiler links, with symbolic links resolved.
function(vt_compiler_archive name out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(REAL_PATH "${path}" path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
vt_compiler_archive(libc.a VT_LIBC_ARCHIVE)
vt_compiler_archive(libstdc++.a VT_LIBSTDCXX_ARCHIVE)
file(REAL_PATH "${ZLIB_LIBRARY_RELEASE}" VT_ZLIB_ARCHIVE)
file(REAL_PATH "${LIBDEFLATE_LIBRARY}" VT_LIBDEFLATE_ARCHIVE)

# Sets <prefix>_SOURCE, <prefix>_VERSION (the Debian one), <prefix>_UPSTREAM and
# <prefix>_COPYRIGHT for the package that owns `archive`.
function(vt_archive_package archive prefix)
  execute_process(COMMAND ${VT_DPKG_QUERY} -S "${archive}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "VT_STATIC: ${archive} belongs to no Debian package")
  endif()
  string(REGEX REPLACE ":.*" "" package "${owner}")
  execute_process(COMMAND ${VT_DPKG_QUERY} -W "-f=\${source:Package} \${source:Version}" ${package}
                  OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(source UNIX_COMMAND "${source}")
  list(GET source 0 name)
  list(GET source 1 version)
  # 1:1.2.13.dfsg-1 is zlib 1.2.13: no epoch, no Debian revision, no repacking suffix.
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
  string(REGEX REPLACE "[.+~]dfsg.*$" "" upstream "${upstream}")
  file(REAL_PATH /usr/share/doc/${package}/copyright copyright)
  if(NOT EXISTS "${copyright}")
    message(FATAL_ERROR "VT_STATIC: ${package} has no copyright file")
  endif()
  set(${prefix}_SOURCE ${name} PARENT_SCOPE)
  set(${prefix}_VERSION ${version} PARENT_SCOPE)
  set(${prefix}_UPSTREAM ${upstream} PARENT_SCOPE)
  set(${prefix}_COPYRIGHT ${copyright} PARENT_SCOPE)
endfunction()
vt_archive_package("${VT_LIBC_ARCHIVE}" VT_GLIBC)
vt_archive_package("${VT_LIBSTDCXX_ARCHIVE}" VT_GCC)
vt_archive_package("${VT_ZLIB_ARCHIVE}" VT_ZLIB)
vt_archive_package("${VT_LIBDEFLATE_ARCHIVE}" VT_LIBDEFLATE)

set(VT_LIBRARIES_DIR ${CMAKE_BINARY_DIR}/libraries)
file(REMOVE_RECURSE ${VT_LIBRARIES_DIR})
file(MAKE_DIRECTORY ${VT_LIBRARIES_DIR})
foreach(library GLIBC GCC ZLIB LIBDEFLATE)
  configure_file(${VT_${library}_COPYRIGHT}
                 ${VT_LIBRARIES_DIR}/${VT_${library}_SOURCE}.copyright COPYONLY)
endforeach()
foreach(license LGPL-2.1 GPL-3)
  configure_file(/usr/share/common-licenses/${license} ${VT_LIBRARIES_DIR}/${license} COPYONLY)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/libraries.in ${VT_LIBRARIES_DIR}/README @ONLY)
install(DIRECTORY ${VT_LIBRARIES_DIR}/ DESTINATION ${VT_DOCDIR}/libraries COMPONENT License)
