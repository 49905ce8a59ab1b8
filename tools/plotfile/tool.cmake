# kordplotgen: the generator of the sample plot files (scripts/make-examples).
add_executable(kordplotgen ${CMAKE_CURRENT_LIST_DIR}/gen/kordplotgen.cpp)
target_link_libraries(kordplotgen PRIVATE kord_plotfile)
