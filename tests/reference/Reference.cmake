# The reference that the tests and fuzzers hold the product to (tests/reference/), for the test
# suites and the fuzz targets alike. It links the core only for the failure classes and the table
# of non-spacing marks; CheckIndependence.cmake holds it to that.
if(NOT TARGET vtreference)
  file(GLOB vt_reference_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  add_library(vtreference STATIC ${vt_reference_sources})
  target_link_libraries(vtreference PUBLIC vtcore ZLIB::ZLIB)
  target_include_directories(vtreference PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
