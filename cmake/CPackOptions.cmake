# Read by cpack for each generator: which install components its package holds, and its file name.
# The .deb carries Debian's copyright file in place of the plain license; the archives carry the
# license.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL Runtime Debian)
else()
  set(CPACK_COMPONENTS_ALL Runtime License)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
  set(CPACK_ARCHIVE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
endif()
