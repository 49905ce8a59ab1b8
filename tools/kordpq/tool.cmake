# kordpq, the operator tool: a small library (session, plot descriptions,
# status records and their JSON, the status server) that the tests use too,
# and the program.
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The status pages' files, built into the program.
set(KPQ_WEB_DIR ${CMAKE_CURRENT_LIST_DIR}/web)
file(GLOB KPQ_WEB_FILES CONFIGURE_DEPENDS ${KPQ_WEB_DIR}/*)
set(KPQ_WEB_CPP ${CMAKE_BINARY_DIR}/generated/kpq_web_assets.cpp)
add_custom_command(OUTPUT ${KPQ_WEB_CPP}
  COMMAND ${CMAKE_COMMAND} -DDIR=${KPQ_WEB_DIR} -DOUT=${KPQ_WEB_CPP} -P ${CMAKE_CURRENT_LIST_DIR}/kpq_web_embed.cmake
  DEPENDS ${KPQ_WEB_FILES} ${CMAKE_CURRENT_LIST_DIR}/kpq_web_embed.cmake
  COMMENT "Embedding the status pages")

add_library(kord_kpq STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kpq_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kpq_plotdesc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kpq_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kpq_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kpq_preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kpq_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kpq_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kpq_serve.cpp
  ${KPQ_WEB_CPP})
target_link_libraries(kord_kpq PUBLIC kord_plotfile kord_shar nlohmann_json::nlohmann_json
                      PkgConfig::HTTPLIB CLI11::CLI11 Threads::Threads)
# The program: kordpq_main.cpp and one kordpq_*.cpp file per group of
# subcommands.
file(GLOB KORD_KORDPQ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kordpq_*.cpp)
add_executable(kordpq ${KORD_KORDPQ_SOURCES})
target_link_libraries(kordpq PRIVATE kord_kpq kord_despooler CLI11::CLI11)
target_compile_definitions(kordpq PRIVATE
  KORDPQ_INSTALLED_EXAMPLES="${CMAKE_INSTALL_FULL_DATADIR}/kordpq/examples"
  KORDPQ_SOURCE_EXAMPLES="${CMAKE_SOURCE_DIR}/examples"
  KORDPQ_VERSION="${PROJECT_VERSION}")
install(TARGETS kordpq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Bash completion, where bash-completion looks for a command's completion.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kordpq.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kordpq)
# With the HP-GL reader built, submit accepts HP-GL files as well.
if(TARGET kord_hpgl)
  target_compile_definitions(kordpq PRIVATE KORDPQ_READS_HPGL)
endif()
