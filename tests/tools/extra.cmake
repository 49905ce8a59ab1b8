# The status server's tests run the daemon, the test despooler (which takes
# a job and keeps it in hand) and the despooler for previews.
foreach(t tools_kpq_serve_test tools_kpq_serve_browser_test)
  if(TARGET ${t})
    add_dependencies(${t} fakedsp kordpqd kordps)
    target_compile_definitions(${t} PRIVATE KORD_FAKE_DESPOOLER="$<TARGET_FILE:fakedsp>")
  endif()
endforeach()
