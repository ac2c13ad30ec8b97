# The terminal engine behind the ghostty_ C interface.

# Width and grapheme tables, generated from the Unicode character database.
set(TAVIK_UNICODE_DIR /usr/share/unicode CACHE PATH "Unicode character database (Debian unicode-data)")
add_executable(vt_gen_unicode src/vt/gen/gen_unicode.cpp)
tavik_warnings(vt_gen_unicode)
set(VT_UNICODE_TABLES ${PROJECT_BINARY_DIR}/generated/vt/unicode_tables.inc)
add_custom_command(
  OUTPUT ${VT_UNICODE_TABLES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/vt
  COMMAND vt_gen_unicode ${TAVIK_UNICODE_DIR} ${VT_UNICODE_TABLES}
  DEPENDS vt_gen_unicode
          ${TAVIK_UNICODE_DIR}/EastAsianWidth.txt
          ${TAVIK_UNICODE_DIR}/UnicodeData.txt
          ${TAVIK_UNICODE_DIR}/auxiliary/GraphemeBreakProperty.txt
          ${TAVIK_UNICODE_DIR}/emoji/emoji-data.txt
  COMMENT "Generating Unicode tables")

tavik_library(tavik_vt
  SOURCES
    src/vt/parser.cpp
    src/vt/cell_arena.cpp
    src/vt/styles.cpp
    src/vt/unicode.cpp
    src/vt/screen.cpp
    src/vt/terminal.cpp
    src/vt/esc.cpp
    src/vt/csi.cpp
    src/vt/osc.cpp
    src/vt/dcs.cpp
    src/vt/reflow.cpp
    src/vt/input.cpp
    src/vt/selection.cpp
    src/vt/capi.cpp
    ${VT_UNICODE_TABLES}
)

# The benchmark payloads come from the shared stream generator.
set(TAVIK_GEN_STREAMS ${PROJECT_SOURCE_DIR}/../shared/bench/gen_streams.c CACHE FILEPATH "gen_streams.c of the shared benchmarks")
if(NOT EXISTS ${TAVIK_GEN_STREAMS} AND EXISTS /work/shared/bench/gen_streams.c)
  set(TAVIK_GEN_STREAMS /work/shared/bench/gen_streams.c CACHE FILEPATH "" FORCE)
endif()
if(EXISTS ${TAVIK_GEN_STREAMS})
  add_executable(vt_gen_streams ${TAVIK_GEN_STREAMS})
  target_compile_options(vt_gen_streams PRIVATE -O2 -w)
endif()

add_executable(vt_memory EXCLUDE_FROM_ALL bench/vt_memory.cpp)
tavik_warnings(vt_memory)
target_include_directories(vt_memory PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vt_memory PRIVATE tavik_all)

add_executable(vt_throughput bench/vt_throughput.cpp)
tavik_warnings(vt_throughput)
target_link_libraries(vt_throughput PRIVATE tavik_vt util)
find_library(VT_LIBVTERM vterm)
if(VT_LIBVTERM AND EXISTS /usr/include/vterm.h)
  target_compile_definitions(vt_throughput PRIVATE TAVIK_BENCH_LIBVTERM=1)
  target_link_libraries(vt_throughput PRIVATE ${VT_LIBVTERM})
endif()
if(TARGET vt_gen_streams)
  target_compile_definitions(vt_throughput PRIVATE VT_GEN_STREAMS="$<TARGET_FILE:vt_gen_streams>")
  add_dependencies(vt_throughput vt_gen_streams)
endif()

if(TAVIK_TESTS)
  tavik_test(vt_tests
    SOURCES
      tests/vt/parser_test.cpp
      tests/vt/screen_test.cpp
      tests/vt/reflow_test.cpp
      tests/vt/encoder_test.cpp
      tests/vt/interface_test.cpp
      tests/vt/streams_test.cpp
      tests/vt/tmux_diff_test.cpp
    LIBS tavik_all)
  if(TARGET vt_gen_streams)
    target_compile_definitions(vt_tests PRIVATE VT_GEN_STREAMS="$<TARGET_FILE:vt_gen_streams>")
    add_dependencies(vt_tests vt_gen_streams)
  endif()

  # Only the C header: the interface must stand on its own in C.
  add_executable(vt_c_api_test tests/vt/c_api_test.c)
  set_target_properties(vt_c_api_test PROPERTIES C_STANDARD 11 LINKER_LANGUAGE CXX)
  target_include_directories(vt_c_api_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vt_c_api_test PRIVATE tavik_vt)
  tavik_warnings(vt_c_api_test)
  add_test(NAME vt_c_api_test COMMAND vt_c_api_test)

  # Fuzzing needs clang's libFuzzer: cmake -DCMAKE_CXX_COMPILER=clang++ -DTAVIK_VT_FUZZ=ON
  option(TAVIK_VT_FUZZ "Build the terminal engine's libFuzzer target" OFF)
  if(TAVIK_VT_FUZZ)
    target_compile_options(tavik_vt PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    add_executable(vt_fuzz tests/vt/fuzz_vt.cpp)
    target_compile_options(vt_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(vt_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(vt_fuzz PRIVATE tavik_vt)
  endif()
endif()
