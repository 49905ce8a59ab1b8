# Test despooler of the daemon's tests: a program the daemon starts like the
# real despooler (it lands in the programs directory, which the tests give the
# daemon as KORD_PLOT_DIR).
add_executable(fakedsp ${CMAKE_CURRENT_LIST_DIR}/fake_despooler.cpp)
target_link_libraries(fakedsp PRIVATE kord_shar kord_syss)
foreach(t pldaemon_pqd_jobs_test pldaemon_pqd_submit_test pldaemon_pqd_despooler_test pldaemon_pqd_reports_test)
  if(TARGET ${t})
    add_dependencies(${t} fakedsp kordpqd)
    target_compile_definitions(${t} PRIVATE KORD_FAKE_DESPOOLER="$<TARGET_FILE:fakedsp>")
  endif()
endforeach()

# kordpqd with a faulty file system under it, for the durability tests.
file(GLOB KORD_FAULTYD_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/main/*.cpp)
add_executable(faultyd ${CMAKE_CURRENT_LIST_DIR}/faulty_daemon.cpp ${KORD_FAULTYD_SOURCES})
target_link_libraries(faultyd PRIVATE kord_pldaemon)
target_compile_definitions(faultyd PRIVATE KORDPQ_VERSION="${PROJECT_VERSION}")
if(TARGET pldaemon_durability_test)
  add_dependencies(pldaemon_durability_test faultyd fakedsp kordpqd)
endif()

# The order of the syscalls of one submission, checked with strace (skipped
# where strace cannot trace).
add_test(NAME SyncOrder.OneSubmissionIsSyncedBeforeItsReply
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/sync-order-check $<TARGET_FILE_DIR:kordpqd>)
set_tests_properties(SyncOrder.OneSubmissionIsSyncedBeforeItsReply PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
