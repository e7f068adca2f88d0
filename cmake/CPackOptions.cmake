# Read by cpack for each generator. The .deb carries Debian's copyright file and changelog in
# place of the plain license; the archives are named after the package, version and system (the
# RPM after rpm's own rule, name-version-release.arch).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL Runtime Debian)
else()
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
endif()
