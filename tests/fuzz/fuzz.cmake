# The fuzz targets of the parsers. Each target is one file <name>_fuzz.cpp
# defining LLVMFuzzerTestOneInput, and one line below. Beside it, by name:
#   seeds/<name>/        hand-made seed inputs (optional)
#   <name>.dict          libFuzzer dictionary (optional)
#   regressions/<name>/  every input that ever crashed or hung the target
# With KORD_FUZZ (clang) a target is a libFuzzer program; in the normal test
# builds it is linked into a plain test, fuzz_<name>_replay, that runs every
# seed and regression input through it.
include_guard(GLOBAL)
find_package(GTest REQUIRED)

set(KORD_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
# Per-input time limit of the bounded runs (seconds, sanitizer build).
set(KORD_FUZZ_TIMEOUT 3)
if(KORD_FUZZ)
  add_custom_target(kord_fuzz_targets)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # The dithering and the image encoder are pixel loops, not parsers: traced
  # comparisons there took four fifths of the time of the shaded targets.
  # The plot file writer and the HP-GL reader's record output only encode
  # the pen motions the reader hands them (a fill is thousands of vectors),
  # and the output line buffer only formats numbers into lines: their traced
  # comparisons took half the time of the HP-GL target.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/plot/plshade/plsh_dither.cpp
                              ${CMAKE_SOURCE_DIR}/plot/plshade/plsh_ps.cpp
                              ${CMAKE_SOURCE_DIR}/plot/plps/plps_line.cpp
                              ${CMAKE_SOURCE_DIR}/plot/plotfile/plotfile_writer.cpp
                              ${CMAKE_SOURCE_DIR}/plot/hpgl/hpgl_out.cpp
                              DIRECTORY ${CMAKE_SOURCE_DIR}/plot
                              PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
  # The server transport's wait looks at all 64 connection slots several
  # times for each frame it serves: their traced comparisons took three
  # quarters of the time of the frame target, whose frame checks (a magic
  # byte, a length against two limits) coverage finds without them.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/shar/pqt_cpi_s.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/shar
                              PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
endif()

# kord_fuzz_target(NAME [MAX_LEN bytes] [TIMEOUT seconds] [SEEDS dir...] [LIBS lib...]
#                  [LINK_OPTIONS opt...])
# MAX_LEN: the largest input, kept within the parser's own size limits
# (default 4096). TIMEOUT: the per-input limit of the sanitizer build
# (default KORD_FUZZ_TIMEOUT). SEEDS: further seed folders, relative to the
# source tree.
function(kord_fuzz_target name)
  cmake_parse_arguments(F "" "MAX_LEN;TIMEOUT" "SEEDS;LIBS;LINK_OPTIONS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT ${KORD_FUZZ_TIMEOUT})
  endif()
  set(src ${KORD_FUZZ_DIR}/${name}_fuzz.cpp)
  set(libs ${F_LIBS} kord_despooler kord_pldaemon kord_shar kord_syss GTest::gtest)
  if(TARGET kord_plotfile)
    list(PREPEND libs kord_plotfile)
  endif()
  set(seed_dirs ${KORD_FUZZ_DIR}/seeds/${name} ${KORD_FUZZ_DIR}/regressions/${name})
  foreach(d ${F_SEEDS})
    list(APPEND seed_dirs ${CMAKE_SOURCE_DIR}/${d})
  endforeach()

  if(KORD_FUZZ)
    set(target fuzz_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${libs})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer ${F_LINK_OPTIONS})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(kord_fuzz_targets ${target})
    # What scripts/fuzz needs to run the target: one "key=value" a line.
    set(conf "program=$<TARGET_FILE:${target}>\nmax_len=${F_MAX_LEN}\ntimeout=${F_TIMEOUT}\n")
    foreach(d ${seed_dirs})
      string(APPEND conf "seeds=${d}\n")
    endforeach()
    if(EXISTS ${KORD_FUZZ_DIR}/${name}.dict)
      string(APPEND conf "dict=${KORD_FUZZ_DIR}/${name}.dict\n")
    endif()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${name}.conf CONTENT "${conf}")
  else()
    set(target fuzz_${name}_replay)
    add_executable(${target} ${src} ${KORD_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(${target} PRIVATE ${libs})
    target_link_options(${target} PRIVATE ${F_LINK_OPTIONS})
    list(JOIN seed_dirs "|" dirs)
    target_compile_definitions(${target} PRIVATE KORD_FUZZ_NAME="${name}" KORD_FUZZ_INPUTS="${dirs}"
                               KORD_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME fuzz_${name}_replay COMMAND ${target})
    set_tests_properties(fuzz_${name}_replay PROPERTIES TIMEOUT 300)
  endif()
endfunction()

kord_fuzz_target(frame MAX_LEN 8192)
kord_fuzz_target(stream MAX_LEN 4096)
kord_fuzz_target(queues MAX_LEN 16384)
kord_fuzz_target(env MAX_LEN 8192 SEEDS packaging LINK_OPTIONS -Wl,--wrap=_Z11ERROR_raisePKciiS0_z)
kord_fuzz_target(vector MAX_LEN 65536 SEEDS examples)
kord_fuzz_target(shade MAX_LEN 16384)
# A few bytes of HP-GL fills over huge coordinates convert to megabytes of
# plot file: about 1.5 s of the sanitizer build's time (0.1 s released).
# 16 KB holds hundreds of commands and every limit of the reader; inputs of
# up to 64 KB halved the rate late in a run.
kord_fuzz_target(hpgl MAX_LEN 16384 TIMEOUT 10)
