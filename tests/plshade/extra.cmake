# kordshadegen: the generator of the sample shaded image plot files
# (scripts/make-shade-examples); the example test checks the files are current.
add_executable(kordshadegen ${CMAKE_CURRENT_LIST_DIR}/make_shade_examples.cpp)
target_link_libraries(kordshadegen PRIVATE kord_plotfile)
