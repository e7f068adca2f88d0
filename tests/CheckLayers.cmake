# Fails when a folder of the product includes a header from a folder above it: util/ stands on
# nothing, platform/ and message/ on util/, records/ on those three, app/ and tools/ on all below
# them. Run by CTest:
#
#   cmake -DSOURCE_DIR=<the tree's root> -P <this>
cmake_minimum_required(VERSION 3.25)

set(below_util "")
set(below_platform util)
set(below_message util)
set(below_records util platform message)
set(below_app util platform message records)
set(below_tools util platform message records)
set(product_folders util platform message records app tools)

set(faults "")
foreach(folder IN LISTS product_folders)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"([^/\"]+)/" _ "${line}")
      set(included ${CMAKE_MATCH_1})
      if(included STREQUAL folder OR included IN_LIST below_${folder} OR
         NOT included IN_LIST product_folders)
        continue()
      endif()
      list(APPEND faults "${name} includes from ${included}/")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "A layer includes from one above it:\n  ${text}")
endif()
