# kordpq, the operator tool: a small library (session, plot descriptions) that
# the tests use too, and the program.
find_package(CLI11 CONFIG REQUIRED)
add_library(kord_kpq STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kpq_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kpq_plotdesc.cpp)
target_link_libraries(kord_kpq PUBLIC kord_plotfile kord_pldaemon)
add_executable(kordpq ${CMAKE_CURRENT_LIST_DIR}/kordpq_main.cpp)
target_link_libraries(kordpq PRIVATE kord_kpq CLI11::CLI11)
target_compile_definitions(kordpq PRIVATE
  KORDPQ_INSTALLED_EXAMPLES="${CMAKE_INSTALL_FULL_DATADIR}/kordpq/examples"
  KORDPQ_SOURCE_EXAMPLES="${CMAKE_SOURCE_DIR}/examples")
install(TARGETS kordpq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
