# Run by cpack once it has installed a package's files into its staging folder: removes the
# compiler's notes that a plain strip leaves in the Linux programs, as Debian's own packaging
# does (strip --remove-section=.comment --remove-section=.note).
if(NOT CPACK_VT_STRIP OR CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(program IN LISTS programs)
  get_filename_component(folder "${program}" DIRECTORY)
  if(folder MATCHES "/bin$")
    execute_process(COMMAND "${CPACK_VT_STRIP}" --remove-section=.comment --remove-section=.note
                            "${program}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
