# Fails when the reference uses product code beyond what it may: the failure classes, the format
# constants and the table of non-spacing marks (besides the standard library and zlib). Run by
# CTest:
#
#   cmake -DREFERENCE_DIR=<tests/reference> [-DARCHIVE=<libvtreference.a> -DNM=<nm>] -P <this>
#
# First every #include of its files; then, when the archive is given, every product symbol that
# its objects call for, so that a declaration written out by hand cannot slip past the includes.
cmake_minimum_required(VERSION 3.25)

set(allowed_headers "util/Errors.h" "records/LogFormat.h" "message/UnicodeMn.h")
set(product_folders app message platform records tools util bench fuzz)

set(faults "")
file(GLOB files ${REFERENCE_DIR}/*.h ${REFERENCE_DIR}/*.cpp)
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
  get_filename_component(name ${file} NAME)
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      list(APPEND faults "${name}: an include that names no header: ${line}")
      continue()
    endif()
    set(header ${CMAKE_MATCH_2})
    string(REGEX MATCH "^[^/]+" folder "${header}")
    if(header IN_LIST allowed_headers OR folder STREQUAL "reference")
      continue()
    endif()
    if(CMAKE_MATCH_1 STREQUAL "\"" OR folder IN_LIST product_folders)
      list(APPEND faults "${name}: includes ${header}")
    endif()
  endforeach()
endforeach()

if(ARCHIVE)
  execute_process(COMMAND ${NM} -C --undefined-only ${ARCHIVE} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not list the symbols of ${ARCHIVE}")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  foreach(line IN LISTS symbols)
    if(NOT line MATCHES "^ +U (.*)$")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    # The reference's own symbols, the failure classes (their constructors, type information and
    # virtual tables) and the mark table.
    if(NOT symbol MATCHES "vt::" OR symbol MATCHES "vt::reference::" OR
       symbol MATCHES "^((typeinfo|typeinfo name|vtable) for )?vt::E[A-Za-z]+(::|$)" OR
       symbol MATCHES "^vt::IsNonSpacingMark\\(")
      continue()
    endif()
    list(APPEND faults "calls for ${symbol}")
  endforeach()
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The reference uses product code it must not use:\n  ${text}")
endif()
message(STATUS "The reference uses only the failure classes, the format constants and the marks")
