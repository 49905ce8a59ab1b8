# The fuzz targets, as replay tests of their seeds and regression inputs.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
